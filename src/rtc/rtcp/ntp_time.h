#pragma once

#include <chrono>
#include <cstdint>

namespace sorvan::rtc::rtcp {

// 32.32 fixed point seconds since 1900-01-01 (RFC 3550 §4).
uint64_t ntp_time_from_system(std::chrono::system_clock::time_point time);
// The middle 32 bits, as LSR and DLSR use them.
constexpr uint32_t compact_ntp(uint64_t ntp_time) {
  return static_cast<uint32_t>(ntp_time >> 16);
}

}  // namespace sorvan::rtc::rtcp
