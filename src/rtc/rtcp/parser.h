#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "rtc/rtcp/packets.h"

namespace sorvan::rtc::rtcp {

struct CompoundPackets {
  std::vector<Packet> packets;  // in order
  size_t skipped = 0;           // unknown types and malformed packets inside good framing
};

// Any byte string is a valid argument. Framing (version 2, lengths within the datagram) must
// hold for every packet, else the whole datagram is an error; a packet of an unknown type or
// with a malformed body is skipped and counted, and the others still come out.
std::expected<CompoundPackets, std::string> parse_compound(std::span<const uint8_t> datagram);

// With rtcp-mux: version 2 and a second byte in 192-223 (RFC 5761 §4).
bool is_rtcp(std::span<const uint8_t> datagram);

}  // namespace sorvan::rtc::rtcp
