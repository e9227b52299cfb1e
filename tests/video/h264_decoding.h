#pragma once

// libavcodec's own H.264 decoder, to check what our encode path produced.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sorvan::video::testing {

struct DecodedFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  bool key_frame = false;
  char picture_type = '?';         // 'I', 'P', 'B'
  std::vector<uint8_t> y, cb, cr;  // tightly packed planes, chroma at half size
};

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Frames that became ready with this access unit (false on a decoding error).
  bool decode(std::span<const uint8_t> access_unit, std::vector<DecodedFrame>& out);
  bool flush(std::vector<DecodedFrame>& out);
  int profile() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Low five bits of every NAL unit header in an Annex B packet, in order.
std::vector<int> nal_types(std::span<const uint8_t> packet);
// The first NAL unit of `type` without its start code, or empty.
std::vector<uint8_t> first_nal(std::span<const uint8_t> packet, int type);

}  // namespace sorvan::video::testing
