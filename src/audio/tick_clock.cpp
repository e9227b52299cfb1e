#include "audio/tick_clock.h"

#include <thread>

namespace sorvan::audio {

base::Instant SteadyTickClock::now() {
  return base::monotonic_now();
}

void SteadyTickClock::sleep_until(base::Instant when) {
  std::this_thread::sleep_until(when);
}

}  // namespace sorvan::audio
