#pragma once

#include <cstdint>
#include <vector>

namespace sorvan::rtc::rtp {

// The payload of one RTP packet of a frame, and whether it closes the frame.
struct MediaPayload {
  std::vector<uint8_t> bytes;
  bool marker = false;
};

}  // namespace sorvan::rtc::rtp
