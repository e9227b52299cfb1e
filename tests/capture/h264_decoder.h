#pragma once

// libavcodec's H.264 decoder for checking what an encoder produced.

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/pattern_window_x11.h"

struct AVCodecContext;
struct AVFrame;

namespace sorvan::capture_testing {

class H264Decoder {
 public:
  H264Decoder();
  ~H264Decoder();
  bool ready() const { return context_ != nullptr; }
  // Feeds one access unit (nullptr drains) and keeps the newest decoded picture.
  void feed(const std::vector<uint8_t>* unit);
  int decoded() const { return decoded_; }
  int width() const;
  int height() const;
  bool is_yuv420p() const;
  // The newest picture's colour at (x, y), turned back from BT.709 limited range.
  Rgb rgb_at(int x, int y) const;

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* last_ = nullptr;
  int decoded_ = 0;
};

// Within `tolerance` on every channel.
bool near(Rgb a, Rgb b, int tolerance);

// The cells whose centre is off by more than the tolerance in the decoder's newest picture of
// the grid drawn at (left, top), width × height; empty when all match.
std::string decoded_grid_mismatches(const H264Decoder& decoder, int left, int top, int width,
                                    int height, int tolerance);

}  // namespace sorvan::capture_testing
