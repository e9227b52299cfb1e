#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "rtc/rtp/packet.h"

namespace sorvan::rtc::rtp {

// The retransmission stream of RFC 4588 (SSRC multiplexing): its own SSRC and sequence numbers;
// each payload is the original sequence number (16 bits) followed by the original payload.
class RtxSender {
 public:
  RtxSender(uint32_t ssrc, uint16_t initial_sequence);

  // Keeps the original's timestamp, marker and header extensions (the caller restamps the
  // transport-wide number); drops its padding.
  Packet wrap(const Packet& original, uint8_t rtx_payload_type);

  uint32_t ssrc() const { return ssrc_; }
  uint32_t packet_count() const { return packet_count_; }

 private:
  uint32_t ssrc_ = 0;
  uint16_t next_sequence_ = 0;
  uint32_t packet_count_ = 0;
};

// The original packet back from an RTX packet (as a receiver would): fails when the payload
// is shorter than 2 octets.
std::expected<Packet, std::string> unwrap_rtx(const Packet& rtx, uint8_t original_payload_type,
                                              uint32_t original_ssrc);

}  // namespace sorvan::rtc::rtp
