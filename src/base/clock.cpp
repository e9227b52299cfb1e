#include "base/clock.h"

#include <thread>

namespace sorvan::base {

int64_t TimeSource::counter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
}

int64_t TimeSource::counter_frequency() {
  return 1'000'000'000;
}

void SystemTime::sleep_until(Instant when) {
  std::this_thread::sleep_until(when);
}

}  // namespace sorvan::base
