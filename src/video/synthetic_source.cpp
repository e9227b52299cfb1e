/*
 * Builds a test picture once and shows it moving by copying it into a canvas at a shifted column
 * offset. create_synthetic_source fills the pattern from a formula of x, y and height, and
 * render_synthetic_frame then turns a frame index into one or two column copies. The result
 * depends on the index alone, not on earlier frames, so indexes may be skipped or repeated.
 */
#include "video/synthetic_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvan::video {

std::array<uint8_t, 4> synthetic_pixel(uint32_t x, uint32_t y, uint32_t height) {
  // Grows from 0 at the top and stays below 120: row 540 of 1080 gives 60. `height` must not be 0.
  const uint32_t f = static_cast<uint32_t>(uint64_t{y} * 120 / height);
  const uint32_t tx = x >> 4;
  const uint32_t ty = y >> 4;
  const uint32_t hash = (tx * 93) ^ (ty * 159);
  const uint32_t mark = ((y & 14) < 10 && (x & 6) == 0 && (hash & 3) == 0) ? 180 : 0;
  const uint32_t blue = ((((x ^ (3 * y)) & 127) + ((hash & 255) >> 1)) ^ mark) & 255;
  const uint32_t green = std::min<uint32_t>(255, f + ((mark >> 1) ^ ((17 * tx + 31 * ty) & 255)));
  const uint32_t red = (((((x + 2 * y) & 31) * 3) >> 1) + ((mark ^ hash) & 255)) & 255;
  return {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red), 255};
}

void fill_synthetic_pattern(uint8_t* bgra, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bgra + size_t{y} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      const auto px = synthetic_pixel(x, y, height);
      std::memcpy(row + size_t{x} * 4, px.data(), 4);
    }
  }
}

ScrollPlan synthetic_scroll_plan(uint64_t frame_index, uint32_t width) {
  ScrollPlan plan;
  if (width == 0) return plan;
  // Width 1920 and index 161 give 1932 % 1920 = 12, so columns 12 to 1919 go to column 0 and
  // columns 0 to 11 to column 1908.
  const uint32_t offset = static_cast<uint32_t>((frame_index * kScrollPixelsPerFrame) % width);
  if (offset == 0) {
    plan.copies[0] = {0, width, 0};
    plan.count = 1;
  } else {
    plan.copies[0] = {offset, width - offset, 0};
    plan.copies[1] = {0, offset, width - offset};
    plan.count = 2;
  }
  return plan;
}

base::PlatformResult<SyntheticSource> create_synthetic_source(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    return std::unexpected(base::PlatformError{"video", EINVAL, "synthetic source of zero size"});
  }
  SyntheticSource source;
  source.width = width;
  source.height = height;
  source.pattern.resize(size_t{width} * height * 4);
  fill_synthetic_pattern(source.pattern.data(), width, height);
  // Gives the canvas its full size, which the copies in render_synthetic_frame rely on.
  source.canvas = source.pattern;
  return source;
}

void render_synthetic_frame(SyntheticSource& source, uint64_t frame_index) {
  const ScrollPlan plan = synthetic_scroll_plan(frame_index, source.width);
  const size_t row_bytes = size_t{source.width} * 4;
  if (plan.count == 1) {
    std::memcpy(source.canvas.data(), source.pattern.data(), source.pattern.size());
    return;
  }
  for (size_t k = 0; k < plan.count; ++k) {
    const ScrollCopy& c = plan.copies[k];
    for (uint32_t y = 0; y < source.height; ++y) {
      std::memcpy(source.canvas.data() + y * row_bytes + size_t{c.dest_x} * 4,
                  source.pattern.data() + y * row_bytes + size_t{c.source_x} * 4,
                  size_t{c.width} * 4);
    }
  }
}

BgraImage canvas_image(const SyntheticSource& source) {
  // Borrows the canvas, so the next render changes what this image shows.
  return BgraImage{source.canvas.data(), source.width, source.height, size_t{source.width} * 4, {}};
}

}  // namespace sorvan::video
