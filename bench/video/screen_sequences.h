#pragma once

// Deterministic 1080p screen sequences in NV12 for encoder comparisons: the same bytes on every
// run and machine, so figures from different runs compare.

#include <cstdint>
#include <string_view>
#include <vector>

namespace sorvan::bench {

enum class ScreenScene : uint8_t { scrolling_text, video_window, pointer_on_desktop };

std::string_view scene_name(ScreenScene scene);

struct Nv12Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> y;   // width × height
  std::vector<uint8_t> uv;  // interleaved Cb Cr, width × height / 2
};

// Frame `index` of `scene`; frames are independent of each other, so any order works.
class ScreenSequence {
 public:
  ScreenSequence(ScreenScene scene, uint32_t width, uint32_t height, uint32_t frames);
  void render(uint32_t index, Nv12Frame& out) const;
  ScreenScene scene() const { return scene_; }

 private:
  ScreenScene scene_;
  uint32_t width_;
  uint32_t height_;
  // A tall page for scrolling, or the static desktop; luma and chroma at full page size.
  uint32_t page_height_;
  std::vector<uint8_t> page_y_;
  std::vector<uint8_t> page_uv_;
  std::vector<uint8_t> texture_;  // smooth noise the video window pans over
  uint32_t texture_size_ = 0;
};

}  // namespace sorvan::bench
