#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rtc/rtp/media_payload.h"

namespace sorvan::rtc::rtp {

// RFC 7587: one Opus packet per RTP packet, unchanged. No payload for an empty packet.
std::vector<MediaPayload> packetize_opus(std::span<const uint8_t> opus_packet);

// 48 kHz RTP clock, whatever the encoder's internal rate.
inline constexpr uint32_t kOpusClockRate = 48000;

}  // namespace sorvan::rtc::rtp
