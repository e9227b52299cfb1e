/*
 * Checks the synthetic video source, a fixed BGRA pattern that scrolls sideways.
 * create_synthetic_source computes the pattern once, synthetic_scroll_plan splits a frame's shift
 * into one or two copies, and render_synthetic_frame fills the canvas with the shifted pattern.
 * The tests recompute pixels from the formulas, check the plans by number, then compare whole
 * canvases with the pattern.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using Pixel = std::array<uint8_t, 4>;

// Rows are packed without padding, and x and y must lie inside the picture. Widening to size_t
// first keeps the index from overflowing 32 bits.
Pixel at(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * width + x) * 4;
  return {bgra[i], bgra[i + 1], bgra[i + 2], bgra[i + 3]};
}

TEST(SyntheticPattern, KnownPixelsForAnySize) {
  for (const auto& [w, h] : {std::pair{16u, 16u}, std::pair{1920u, 1080u}, std::pair{34u, 7u}}) {
    auto s = create_synthetic_source(w, h);
    ASSERT_TRUE(s);
    // At the origin f and hash are 0 and mark is 180, which gives blue 180, green 180 >> 1 = 90
    // and red 180. At x = 2 the mark is gone and red is (2 * 3) >> 1 = 3. The top row has f = 0 at
    // any height, so size does not matter.
    EXPECT_EQ(at(s->pattern, w, 0, 0), (Pixel{180, 90, 180, 255})) << w << "x" << h;
    EXPECT_EQ(at(s->pattern, w, 2, 0), (Pixel{2, 0, 3, 255})) << w << "x" << h;
  }
}

// The formulas written out once more, plainly, for every pixel of a few sizes.
TEST(SyntheticPattern, EveryPixelFollowsTheFormulas) {
  for (const auto& [w, h] : {std::pair{64u, 48u}, std::pair{200u, 130u}}) {
    auto s = create_synthetic_source(w, h);
    ASSERT_TRUE(s);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const uint32_t f = y * 120 / h;
        const uint32_t hash = ((x >> 4) * 93) ^ ((y >> 4) * 159);
        // Marks are two pixels wide, every eight pixels, on the first ten rows of a 16x16 tile,
        // and appear where the tile's hash has its two low bits clear.
        const uint32_t mark = ((y & 14) < 10 && (x & 6) == 0 && (hash & 3) == 0) ? 180 : 0;
        const uint32_t blue = ((((x ^ (3 * y)) & 127) + ((hash & 255) >> 1)) ^ mark) % 256;
        // f reaches at most 119 and the other term 255, so the sum can pass 255 and is capped,
        // whereas red below wraps.
        uint32_t green = f + ((mark >> 1) ^ ((17 * (x >> 4) + 31 * (y >> 4)) & 255));
        if (green > 255) green = 255;
        const uint32_t red = (((((x + 2 * y) & 31) * 3) >> 1) + ((mark ^ hash) & 255)) % 256;
        const Pixel want{static_cast<uint8_t>(blue), static_cast<uint8_t>(green),
                         static_cast<uint8_t>(red), 255};
        ASSERT_EQ(at(s->pattern, w, x, y), want) << "x " << x << " y " << y;
      }
    }
  }
}

TEST(SyntheticPattern, GreenSaturatesInsteadOfWrapping) {
  // Near the bottom F is close to 119; a tile whose green term is large would wrap past 255.
  const uint32_t w = 256;
  const uint32_t h = 256;
  auto s = create_synthetic_source(w, h);
  ASSERT_TRUE(s);
  bool saw_saturation = false;
  for (uint32_t y = 200; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t term = (17 * (x >> 4) + 31 * (y >> 4)) & 255;
      if (y * 120 / h + term > 255 && at(s->pattern, w, x, y)[1] == 255) saw_saturation = true;
      // A wrapped sum would fall below F: with F at 93, a term of 200 gives 293, which wraps to
      // 37.
      ASSERT_GE(at(s->pattern, w, x, y)[1], y * 120 / h) << "x " << x << " y " << y;
    }
  }
  // Without this the loop could pass without having met a saturated pixel.
  EXPECT_TRUE(saw_saturation);
}

TEST(SyntheticScroll, OneCopyAtOffsetZeroTwoOtherwise) {
  const ScrollPlan zero = synthetic_scroll_plan(0, 1920);
  ASSERT_EQ(zero.count, 1u);
  EXPECT_EQ(zero.copies[0].width, 1920u);
  const ScrollPlan wrap = synthetic_scroll_plan(160, 1920);  // 160 × 12 = 1920
  EXPECT_EQ(wrap.count, 1u);
  const ScrollPlan one = synthetic_scroll_plan(1, 1920);
  ASSERT_EQ(one.count, 2u);
  // The offset is the frame index times 12, modulo the width. The first copy moves columns 12 to
  // 1919 to the left edge and the second puts the 12 columns pushed out at the right.
  EXPECT_EQ(one.copies[0].source_x, 12u);
  EXPECT_EQ(one.copies[0].width, 1908u);
  EXPECT_EQ(one.copies[0].dest_x, 0u);
  EXPECT_EQ(one.copies[1].source_x, 0u);
  EXPECT_EQ(one.copies[1].width, 12u);
  EXPECT_EQ(one.copies[1].dest_x, 1908u);
}

TEST(SyntheticScroll, SmallestWidthCyclesThroughFourOffsets) {
  // 12, 24, 36 and 48 modulo 16 are 12, 8, 4 and 0, so the cycle closes after four frames.
  const uint32_t offsets[] = {0, 12, 8, 4, 0, 12};
  for (uint64_t i = 0; i < std::size(offsets); ++i) {
    const ScrollPlan p = synthetic_scroll_plan(i, 16);
    const uint32_t offset = p.count == 1 ? 0 : p.copies[0].source_x;
    EXPECT_EQ(offset, offsets[i]) << "frame " << i;
  }
}

TEST(SyntheticScroll, CanvasMovesTwelvePixelsLeftPerFrame) {
  const uint32_t w = 100;
  const uint32_t h = 20;
  auto s = create_synthetic_source(w, h);
  ASSERT_TRUE(s);
  // The indices jump on one source, since a frame must depend on its index and not on the one
  // drawn before. Frame 25 has moved 300 pixels, three full turns; the last one lands on offset
  // 36.
  for (uint64_t i : {0ull, 1ull, 5ull, 25ull, 1000003ull}) {
    render_synthetic_frame(*s, i);
    const uint32_t offset = static_cast<uint32_t>(i * 12 % w);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(at(s->canvas, w, x, y), at(s->pattern, w, (x + offset) % w, y))
            << "frame " << i << " x " << x << " y " << y;
      }
    }
  }
  const BgraImage image = canvas_image(*s);
  // The image points into the canvas and copies nothing, so it must not outlive the source.
  EXPECT_EQ(image.pixels, s->canvas.data());
  EXPECT_EQ(image.stride, size_t{w} * 4);
}

// The scroll offset is taken modulo the width and F divides by the height, so neither may be zero.
TEST(SyntheticSource, ZeroSizeIsAnError) {
  EXPECT_FALSE(create_synthetic_source(0, 10));
  EXPECT_FALSE(create_synthetic_source(10, 0));
}

}  // namespace
}  // namespace sorvan::video
