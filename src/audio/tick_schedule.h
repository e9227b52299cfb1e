#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace sorvan::audio {

constexpr std::chrono::nanoseconds kTickPeriod = std::chrono::milliseconds(20);
// Lateness beyond this moves the schedule instead of catching up with a burst.
constexpr std::chrono::nanoseconds kMaxTickLateness = std::chrono::milliseconds(100);

// Absolute 20 ms deadlines, so the packet rate does not drift with the work done per tick.
class TickSchedule {
 public:
  explicit TickSchedule(base::Instant start) : deadline_(start + kTickPeriod) {}

  // Given the current instant, the instant to sleep until (none when the deadline has passed);
  // the deadline then moves on by one period.
  std::optional<base::Instant> next_wait(base::Instant now);

  base::Instant deadline() const { return deadline_; }

 private:
  base::Instant deadline_;
};

}  // namespace sorvan::audio
