#include "rtc/rtp/opus_payload.h"

namespace sorvan::rtc::rtp {

std::vector<MediaPayload> packetize_opus(std::span<const uint8_t> opus_packet) {
  std::vector<MediaPayload> out;
  if (opus_packet.empty()) return out;
  out.push_back({{opus_packet.begin(), opus_packet.end()}, false});
  return out;
}

}  // namespace sorvan::rtc::rtp
