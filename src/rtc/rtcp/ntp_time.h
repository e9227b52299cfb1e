#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::rtcp {

// 32.32 fixed point seconds since 1900-01-01 (RFC 3550 §4).
uint64_t ntp_time_from_system(std::chrono::system_clock::time_point time);
// The middle 32 bits, as LSR and DLSR use them.
constexpr uint32_t compact_ntp(uint64_t ntp_time) {
  return static_cast<uint32_t>(ntp_time >> 16);
}
// A duration in the 1/65536 s units of LSR/DLSR and LRR/DLRR; negative ones are 0.
uint32_t compact_duration(base::Clock::duration d);

// NTP time of the stack's monotonic instants: the wall clock read once beside a monotonic
// instant, then carried on by the monotonic clock, so that every report agrees with every
// other and with the RTP clocks even when the wall clock is stepped. Without a wall-clock
// reading, NTP time counts from the monotonic clock's epoch (RFC 3550 §6.4.1 allows that;
// receivers can then still line streams up but not compare with their own clock).
class NtpClock {
 public:
  NtpClock() = default;
  NtpClock(base::Instant at, std::chrono::system_clock::time_point wall) : anchor_{{at, wall}} {}
  uint64_t ntp_time(base::Instant at) const;

 private:
  struct Anchor {
    base::Instant at;
    std::chrono::system_clock::time_point wall;
  };
  std::optional<Anchor> anchor_;
};

}  // namespace sorvan::rtc::rtcp
