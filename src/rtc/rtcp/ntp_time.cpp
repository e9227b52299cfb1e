/*
 * Converts instants and durations to the NTP formats RTCP carries: 64-bit with 32 fraction bits,
 * and compact with 16. NtpClock maps an instant to wall time, then uses the same conversion.
 */
#include "rtc/rtcp/ntp_time.h"

namespace sorvan::rtc::rtcp {

uint64_t ntp_time_from_system(std::chrono::system_clock::time_point time) {
  constexpr uint64_t kUnixToNtpSeconds = 2'208'988'800;  // 1900-01-01 to 1970-01-01
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
  const uint64_t total = static_cast<uint64_t>(ns.count());
  const uint64_t seconds = total / 1'000'000'000 + kUnixToNtpSeconds;
  // The remainder is below 2^30, so the shift fits in 64 bits. Half a second gives 0x80000000.
  const uint64_t fraction = (total % 1'000'000'000 << 32) / 1'000'000'000;
  return seconds << 32 | fraction;
}

uint32_t compact_duration(base::Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return 0;
  const uint64_t seconds = static_cast<uint64_t>(ns) / 1'000'000'000;
  // Saturates, as the compact form has 16 bits of seconds; 1.5 s gives 0x00018000.
  if (seconds > 0xFFFF) return 0xFFFFFFFFu;
  const uint64_t fraction = (static_cast<uint64_t>(ns) % 1'000'000'000 << 16) / 1'000'000'000;
  return static_cast<uint32_t>(seconds << 16 | fraction);
}

uint64_t NtpClock::ntp_time(base::Instant at) const {
  using std::chrono::system_clock;
  // Without an anchor the instant's own epoch is treated as the system clock's.
  if (!anchor_) {
    return ntp_time_from_system(system_clock::time_point(
        std::chrono::duration_cast<system_clock::duration>(at.time_since_epoch())));
  }
  return ntp_time_from_system(anchor_->wall +
                              std::chrono::duration_cast<system_clock::duration>(at - anchor_->at));
}

}  // namespace sorvan::rtc::rtcp
