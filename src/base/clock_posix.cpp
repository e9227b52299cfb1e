#include "base/clock.h"

#include <sched.h>
#include <time.h>

namespace sorvan::base {

int64_t performance_counter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// CLOCK_MONOTONIC counts nanoseconds.
int64_t performance_frequency() {
  return 1'000'000'000;
}

void yield_processor() { sched_yield(); }

}  // namespace sorvan::base
