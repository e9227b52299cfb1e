#include "rtc/rtcp/ntp_time.h"

namespace sorvan::rtc::rtcp {

uint64_t ntp_time_from_system(std::chrono::system_clock::time_point time) {
  constexpr uint64_t kUnixToNtpSeconds = 2'208'988'800;  // 1900-01-01 to 1970-01-01
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  const uint64_t total = static_cast<uint64_t>(ns.count());
  const uint64_t seconds = total / 1'000'000'000 + kUnixToNtpSeconds;
  const uint64_t fraction = (total % 1'000'000'000 << 32) / 1'000'000'000;
  return seconds << 32 | fraction;
}

}  // namespace sorvan::rtc::rtcp
