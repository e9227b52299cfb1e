#pragma once

#include <cstdint>
#include <span>

namespace sorvan::rtc {

// RFC 7983 §7 by the first byte; with rtcp-mux the second byte tells RTCP from RTP (RFC 5761).
enum class DatagramKind { stun, dtls, rtp, rtcp, unknown };

inline DatagramKind classify_datagram(std::span<const uint8_t> d) {
  if (d.empty()) return DatagramKind::unknown;
  const uint8_t first = d[0];
  if (first <= 3) return DatagramKind::stun;
  if (first >= 20 && first <= 63) return DatagramKind::dtls;
  if (first >= 128 && first <= 191) {
    if (d.size() < 2) return DatagramKind::unknown;
    return d[1] >= 192 && d[1] <= 223 ? DatagramKind::rtcp : DatagramKind::rtp;
  }
  return DatagramKind::unknown;
}

}  // namespace sorvan::rtc
