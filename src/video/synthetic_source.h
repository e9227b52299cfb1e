#pragma once

// Generated test motion: a fixed pattern built once, scrolled 12 pixels to the left per frame
// index into a canvas that the converter reads like a captured frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/platform_error.h"
#include "video/capture_backend.h"

namespace sorvan::video {

struct SyntheticSource {
  std::vector<uint8_t> pattern;  // W × H BGRA pixels, rows W × 4 bytes, never changed
  std::vector<uint8_t> canvas;   // the picture of the last rendered frame index
  uint32_t width = 0;
  uint32_t height = 0;
};

// One copy of full-height pattern columns [source_x, source_x + width) to canvas column dest_x.
struct ScrollCopy {
  uint32_t source_x = 0;
  uint32_t width = 0;
  uint32_t dest_x = 0;
};

// One copy of the whole pattern when the offset is 0, two otherwise.
struct ScrollPlan {
  std::array<ScrollCopy, 2> copies{};
  size_t count = 0;
};

constexpr uint32_t kScrollPixelsPerFrame = 12;

// The pattern pixel (B, G, R, A) at column x, row y of a W × H pattern.
std::array<uint8_t, 4> synthetic_pixel(uint32_t x, uint32_t y, uint32_t height);
void fill_synthetic_pattern(uint8_t* bgra, uint32_t width, uint32_t height);

ScrollPlan synthetic_scroll_plan(uint64_t frame_index, uint32_t width);

base::PlatformResult<SyntheticSource> create_synthetic_source(uint32_t width, uint32_t height);
void render_synthetic_frame(SyntheticSource& source, uint64_t frame_index);
BgraImage canvas_image(const SyntheticSource& source);

}  // namespace sorvan::video
