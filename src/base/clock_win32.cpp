#include <windows.h>

#include "base/clock.h"

namespace sorvan::base {

int64_t performance_counter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Fixed at boot; asked each time rather than cached so no state is shared.
int64_t performance_frequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

void yield_processor() {
  SwitchToThread();
}

}  // namespace sorvan::base
