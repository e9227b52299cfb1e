#include "rtc/rtp/rtx.h"

namespace sorvan::rtc::rtp {

RtxSender::RtxSender(uint32_t ssrc, uint16_t initial_sequence)
    : ssrc_(ssrc), next_sequence_(initial_sequence) {}

Packet RtxSender::wrap(const Packet& original, uint8_t rtx_payload_type) {
  Packet p;
  p.marker = original.marker;
  p.payload_type = rtx_payload_type & 0x7F;
  p.sequence_number = next_sequence_++;
  p.timestamp = original.timestamp;
  p.ssrc = ssrc_;
  p.csrcs = original.csrcs;
  p.extensions = original.extensions;
  p.payload.reserve(2 + original.payload.size());
  p.payload.push_back(static_cast<uint8_t>(original.sequence_number >> 8));
  p.payload.push_back(static_cast<uint8_t>(original.sequence_number));
  p.payload.insert(p.payload.end(), original.payload.begin(), original.payload.end());
  ++packet_count_;
  return p;
}

std::expected<Packet, std::string> unwrap_rtx(const Packet& rtx, uint8_t original_payload_type,
                                              uint32_t original_ssrc) {
  if (rtx.payload.size() < 2) return std::unexpected("RTX payload lacks the original sequence");
  Packet p = rtx;
  p.payload_type = original_payload_type & 0x7F;
  p.ssrc = original_ssrc;
  p.sequence_number = static_cast<uint16_t>(rtx.payload[0] << 8 | rtx.payload[1]);
  p.payload.erase(p.payload.begin(), p.payload.begin() + 2);
  p.padding = 0;
  return p;
}

}  // namespace sorvan::rtc::rtp
