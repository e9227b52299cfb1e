/*
 * Turns a small hand-made cursor block into an image with cursor_from_bitmap and checks both the
 * pixel arithmetic and the refusal of bad headers. good_header and good_block describe the same
 * valid 2 × 2 bitmap, and the tests change one of them at a time. The block ends exactly with its
 * last pixel, so a header asking for a single byte more has to be turned down.
 */
#include "video/cursor_bitmap.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace sorvan::video {
namespace {

// A block of 16 bytes of header, then a 2 × 2 bitmap header of 8 bytes, then pixel rows.
constexpr size_t kBitmapAt = 16;
constexpr size_t kHeader = 8;

// Offsets are nested: the bitmap starts at byte 16 of the block, and the pixels start 8 bytes into
// the bitmap, at byte 24. The stride of 8 is two pixels of four bytes, with no padding.
CursorBitmapHeader good_header() {
  CursorBitmapHeader h;
  h.bitmap_offset = kBitmapAt;
  h.header_size = kHeader;
  h.order = PixelOrder::bgra;
  h.width = 2;
  h.height = 2;
  h.stride = 8;
  h.pixels_offset = kHeader;
  h.hot_x = 1;
  h.hot_y = 0;
  return h;
}

// 16 + 8 + 16 = 40 bytes, with no slack behind the pixels.
std::vector<uint8_t> good_block() {
  std::vector<uint8_t> block(kBitmapAt + kHeader + 16, 0);
  const uint8_t pixels[16] = {0,   0,   255, 255,   // opaque red
                              255, 0,   0,   128,   // half blue
                              0,   255, 0,   0,     // clear green
                              10,  20,  30,  255};  // opaque grey-ish
  std::copy(std::begin(pixels), std::end(pixels), block.begin() + kBitmapAt + kHeader);
  return block;
}

TEST(CursorBitmap, StraightAlphaBecomesPremultipliedArgb) {
  const auto image = cursor_from_bitmap(good_block(), good_header());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->hot_x, 1);
  EXPECT_EQ(image->hot_y, 0);
  ASSERT_EQ(image->argb.size(), 4u);
  EXPECT_EQ(image->argb[0], 0xffff0000u);
  // Blue 255 scaled by alpha 128 out of 255 gives 128, so both bytes are 0x80. In the next pixel
  // alpha 0 wipes out the green, and the last one, opaque, keeps its bytes 10, 20, 30 as blue,
  // green and red.
  EXPECT_EQ(image->argb[1], 0x80000080u);
  EXPECT_EQ(image->argb[2], 0x00000000u);
  EXPECT_EQ(image->argb[3], 0xff1e140au);
}

TEST(CursorBitmap, AnOrderWithoutAlphaIsOpaque) {
  CursorBitmapHeader h = good_header();
  // The fourth byte is ignored in this order, so the green pixel whose fourth byte is 0 comes out
  // fully opaque.
  h.order = PixelOrder::rgbx;
  const auto image = cursor_from_bitmap(good_block(), h);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->argb[2], 0xff00ff00u);
  EXPECT_EQ(image->argb[0], 0xff0000ffu);  // R and B swapped by the order
}

TEST(CursorBitmap, HeadersThatPointOutsideTheBlockGiveNothing) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each makes one change to a
    // fresh valid header, so a refusal can only come from that change.
    void (*spoil)(CursorBitmapHeader&);
  };
  // Only 16 pixel bytes exist. Three rows of 8 need 24, a row of three pixels needs 12 where the
  // stride is 8, and a stride of 16 ends the second row at 16 + 8 = 24. Pixels at offset 9 end one
  // byte too late. The maximum values would wrap to small numbers if the bounds check simply added
  // to them.
  const Case cases[] = {
      {"unknown order", [](CursorBitmapHeader& h) { h.order.reset(); }},
      {"no width", [](CursorBitmapHeader& h) { h.width = 0; }},
      {"no height", [](CursorBitmapHeader& h) { h.height = 0; }},
      {"too wide", [](CursorBitmapHeader& h) { h.width = kCursorBitmapMaxSide + 1; }},
      {"too tall", [](CursorBitmapHeader& h) { h.height = kCursorBitmapMaxSide + 1; }},
      {"rows overlap", [](CursorBitmapHeader& h) { h.stride = 4; }},
      {"one row too many", [](CursorBitmapHeader& h) { h.height = 3; }},
      {"a wider row", [](CursorBitmapHeader& h) { h.width = 3; }},
      {"stride past the end", [](CursorBitmapHeader& h) { h.stride = 16; }},
      {"huge stride",
       [](CursorBitmapHeader& h) { h.stride = std::numeric_limits<int32_t>::max(); }},
      {"pixels inside the header", [](CursorBitmapHeader& h) { h.pixels_offset = kHeader - 1; }},
      {"pixels past the end", [](CursorBitmapHeader& h) { h.pixels_offset = kHeader + 1; }},
      {"huge pixel offset",
       [](CursorBitmapHeader& h) { h.pixels_offset = std::numeric_limits<uint32_t>::max(); }},
      {"bitmap past the end", [](CursorBitmapHeader& h) { h.bitmap_offset = 1000; }},
      {"huge bitmap offset",
       [](CursorBitmapHeader& h) { h.bitmap_offset = std::numeric_limits<size_t>::max(); }},
  };
  for (const Case& c : cases) {
    CursorBitmapHeader h = good_header();
    c.spoil(h);
    EXPECT_FALSE(cursor_from_bitmap(good_block(), h)) << c.what;
  }
}

TEST(CursorBitmap, AShortBlockGivesNothing) {
  std::vector<uint8_t> block = good_block();
  // 39 bytes: only the last pixel's alpha is missing, and the whole image is refused rather than
  // cut.
  block.pop_back();
  EXPECT_FALSE(cursor_from_bitmap(block, good_header()));
  EXPECT_FALSE(cursor_from_bitmap({}, good_header()));
}

TEST(CursorBitmap, NoStrideMeansTightRows) {
  CursorBitmapHeader h = good_header();
  // Zero and negative strides are replaced by width × 4 = 8 and accepted, unlike the positive but
  // too small stride of 4 refused above.
  h.stride = 0;
  EXPECT_TRUE(cursor_from_bitmap(good_block(), h));
  h.stride = -8;
  EXPECT_TRUE(cursor_from_bitmap(good_block(), h));
}

}  // namespace
}  // namespace sorvan::video
