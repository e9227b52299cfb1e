#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "rtc/rtp/media_payload.h"

namespace sorvan::rtc::rtp {

inline constexpr size_t kDefaultPayloadBudget = 1200;

// NAL units of an Annex B byte stream (3- or 4-byte start codes), without start codes; bytes
// before the first start code are ignored, empty units dropped.
std::vector<std::span<const uint8_t>> split_annex_b(std::span<const uint8_t> stream);

// RTP payloads of one access unit per RFC 6184 (packetization-mode 1): SPS and PPS together in
// one STAP-A, other units alone when they fit the budget, FU-A fragments when not; access unit
// delimiters (9) and filler (12) dropped; the marker on the last payload. Empty input or input
// without a NAL unit gives no payload. A budget below 3 is taken as 3.
std::vector<MediaPayload> packetize_h264(std::span<const uint8_t> access_unit,
                                         size_t payload_budget = kDefaultPayloadBudget);

}  // namespace sorvan::rtc::rtp
