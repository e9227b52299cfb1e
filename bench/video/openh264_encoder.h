#pragma once

// OpenH264 driven directly (Debian's libavcodec has no wrapper for it), for the encoder
// comparison only: the program itself does not encode with it.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "screen_sequences.h"

namespace sorvan::bench {

struct OpenH264Setting {
  bool screen_content = true;  // its screen-content real-time mode, else camera real-time
  int complexity = 0;          // 0 low, 1 medium, 2 high
  int threads = 1;             // with as many fixed slices
};

class OpenH264Encoder {
 public:
  static std::expected<OpenH264Encoder, std::string> open(const OpenH264Setting& setting,
                                                          uint32_t width, uint32_t height,
                                                          uint32_t fps, uint32_t bitrate,
                                                          uint32_t keyframe_interval_frames);
  OpenH264Encoder(OpenH264Encoder&&) noexcept;
  OpenH264Encoder& operator=(OpenH264Encoder&&) noexcept;
  ~OpenH264Encoder();

  // Annex B access units (nothing for a skipped frame).
  std::expected<std::vector<std::vector<uint8_t>>, std::string> encode(const Nv12Frame& frame,
                                                                       uint64_t index);

 private:
  struct State;
  explicit OpenH264Encoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvan::bench
