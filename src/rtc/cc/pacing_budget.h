#pragma once

#include <cstddef>
#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// A leaky bucket: every packet sent adds its size, the bucket drains at the pacing rate, and
// a packet may leave while the bucket holds less than a short burst's worth.
class PacingBudget {
 public:
  explicit PacingBudget(base::Clock::duration burst = std::chrono::milliseconds(5))
      : burst_(burst) {}

  void set_rate(double bits_per_second);
  double rate() const { return rate_bps_; }
  void advance(base::Instant now);
  bool can_send() const { return level_bytes_ < burst_bytes(); }
  void consume(size_t bytes) { level_bytes_ += static_cast<double>(bytes); }
  // When can_send() becomes true, given no more sending; `now` if it already is.
  base::Instant next_send_time(base::Instant now) const;

 private:
  double burst_bytes() const;

  base::Clock::duration burst_;
  double rate_bps_ = 1'000'000;
  double level_bytes_ = 0;
  std::optional<base::Instant> last_;
};

}  // namespace sorvan::rtc::cc
