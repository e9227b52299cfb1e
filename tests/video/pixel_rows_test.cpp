/*
 * Checks that copy_to_bgra reorders pixels into BGRA bytes, honours separate source and
 * destination strides, and carries the fourth byte over unchanged, even for the orders that do not
 * use it as alpha.
 */
#include "video/pixel_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace sorvan::video {
namespace {

struct OrderCase {
  PixelOrder order;
  std::array<uint8_t, 4> source;  // one pixel as it lies in memory
  std::array<uint8_t, 4> bgra;
};

TEST(PixelRows, EachOrderBecomesBgra) {
  const OrderCase cases[] = {
      {PixelOrder::bgrx, {10, 20, 30, 99}, {10, 20, 30, 99}},
      {PixelOrder::bgra, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {PixelOrder::rgbx, {30, 20, 10, 99}, {10, 20, 30, 99}},
      {PixelOrder::rgba, {30, 20, 10, 40}, {10, 20, 30, 40}},
  };
  for (const OrderCase& c : cases) {
    // Three pixels a row, two rows, with padding after each source row.
    std::vector<uint8_t> src(2 * 16, 0xee);
    // Adding x and y makes neighbouring pixels and rows differ, so a repeated one is noticed. The
    // largest value is 99 + 1 + 2 = 102, so nothing wraps.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int b = 0; b < 4; ++b) src[y * 16 + x * 4 + b] = c.source[b] + y + x;
    std::vector<uint8_t> dst(2 * 12, 0);
    copy_to_bgra(src.data(), 16, 3, 2, c.order, dst.data(), 12);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        for (int b = 0; b < 4; ++b) {
          EXPECT_EQ(dst[y * 12 + x * 4 + b], c.bgra[b] + y + x)
              << "order " << static_cast<int>(c.order) << " pixel " << x << "," << y;
        }
      }
    }
  }
}

TEST(PixelRows, DestinationPaddingIsLeftAlone) {
  std::vector<uint8_t> src(8, 1);
  // Each 12-byte row takes one 4-byte pixel; the other 8 bytes must keep their filler.
  std::vector<uint8_t> dst(2 * 12, 0x55);
  copy_to_bgra(src.data(), 4, 1, 2, PixelOrder::rgbx, dst.data(), 12);
  for (size_t i = 4; i < 12; ++i) EXPECT_EQ(dst[i], 0x55);
  for (size_t i = 16; i < 24; ++i) EXPECT_EQ(dst[i], 0x55);
}

}  // namespace
}  // namespace sorvan::video
