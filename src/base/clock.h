#pragma once

#include <chrono>
#include <cstdint>

namespace sorvan::base {

// The one monotonic clock of the program.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline Instant monotonic_now() { return Clock::now(); }

// The system's high-resolution counter for frame pacing, and its ticks per second, which only
// the system knows, at run time.
int64_t performance_counter();
int64_t performance_frequency();
// Gives up the rest of the time slice once.
void yield_processor();

// The time that code depending on it is handed, so that tests can run that code on time of
// their own.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Instant now() = 0;
  virtual void sleep_until(Instant when) = 0;
  void sleep_for(Clock::duration duration) { sleep_until(now() + duration); }
  // The pacing counter and its frequency. By default the nanoseconds of now(), so that a test's
  // time paces frames too.
  virtual int64_t counter();
  virtual int64_t counter_frequency();
  // Gives up the rest of the time slice; by default there is none to give up.
  virtual void yield() {}
};

// The system's time.
class SystemTime final : public TimeSource {
 public:
  Instant now() override { return monotonic_now(); }
  void sleep_until(Instant when) override;
  int64_t counter() override { return performance_counter(); }
  int64_t counter_frequency() override { return performance_frequency(); }
  void yield() override { yield_processor(); }
};

}  // namespace sorvan::base
