/*
 * Checks the rules for drawing a pointer into a BGRA picture and for pacing capture restarts,
 * without any X server. The cursor tests fill a small picture with a known byte pattern, draw
 * through a canvas that points into its bytes, and compare with an untouched copy after the
 * pointer is removed. What was covered is kept in a CursorUnder, or inside DrawnCursor when the
 * pointer moves over several calls. The restart test passes in its own time points, so it never
 * sleeps.
 */
#include "video/cursor_overlay.h"

#include <gtest/gtest.h>

#include <vector>

#include "video/capture_restart.h"

namespace sorvan::video {
namespace {

using namespace std::chrono_literals;

struct Picture {
  uint32_t width;
  uint32_t height;
  std::vector<uint8_t> bytes;
  Picture(uint32_t w, uint32_t h) : width(w), height(h), bytes(size_t{w} * h * 4) {
    // Multiplying by the odd number 7 makes the bytes run through all 256 values before repeating.
    // An 8 × 8 picture has 256 bytes, so each value occurs once and a pixel restored from the
    // wrong place shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // The canvas borrows the bytes, so the picture must outlive it and drawing changes the picture
  // directly.
  BgraCanvas canvas() { return BgraCanvas{bytes.data(), width, height, size_t{width} * 4}; }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return bytes.data() + (size_t{y} * width + x) * 4;
  }
};

CursorImage solid_cursor(uint32_t w, uint32_t h, uint32_t argb, int32_t hot_x, int32_t hot_y) {
  return CursorImage{w, h, hot_x, hot_y, std::vector<uint32_t>(size_t{w} * h, argb)};
}

TEST(CursorOverlay, OpaquePixelsReplaceAndTransparentOnesKeep) {
  Picture p(8, 8);
  const Picture original = p;
  CursorImage cursor = solid_cursor(2, 1, 0xff102030, 0, 0);
  cursor.argb[1] = 0;  // fully transparent
  CursorUnder under;
  draw_cursor(p.canvas(), cursor, 3, 4, under);
  // The cursor colour is one ARGB number while the picture stores blue first: 0xff102030 has to
  // land as the bytes 0x30, 0x20, 0x10.
  EXPECT_EQ(p.at(3, 4)[0], 0x30);
  EXPECT_EQ(p.at(3, 4)[1], 0x20);
  EXPECT_EQ(p.at(3, 4)[2], 0x10);
  EXPECT_EQ(std::vector<uint8_t>(p.at(4, 4), p.at(4, 4) + 4),
            std::vector<uint8_t>(original.at(4, 4), original.at(4, 4) + 4));
  restore_under_cursor(p.canvas(), under);
  EXPECT_EQ(p.bytes, original.bytes);
  EXPECT_TRUE(under.empty());
}

TEST(CursorOverlay, HalfTransparentPixelsAreBlendedAsPremultiplied) {
  Picture p(2, 2);
  uint8_t* px = p.bytes.data();
  px[0] = 200;  // B
  px[1] = 100;  // G
  px[2] = 0;    // R
  // Alpha 128 with premultiplied colour (64, 0, 0): red at half strength over the picture.
  CursorUnder under;
  draw_cursor(p.canvas(), solid_cursor(1, 1, 0x80400000, 0, 0), 0, 0, under);
  EXPECT_EQ(px[0], 100);  // 200 × 127 / 255, rounded
  EXPECT_EQ(px[1], 50);
  // The cursor's red is added as it is, 64 + 0 × 127 / 255 = 64. Multiplying it by alpha once more
  // would give about 32.
  EXPECT_EQ(px[2], 64);
}

TEST(CursorOverlay, ClippedAtEveryEdgeAndRestoredExactly) {
  // x and y are where the hot spot goes, and the want fields are the part left inside the picture.
  // For (0, 0) the image starts at (-1, -1), so 3 × 3 pixels remain at (0, 0). For (9, 5) it
  // starts at (8, 4), and only 2 × 2 fit before the right and bottom edges.
  struct Case {
    int64_t x, y;
    uint32_t want_x, want_y, want_w, want_h;
  };
  // A 4 × 4 cursor with its hot spot at (1, 1) on a 10 × 6 picture.
  const Case cases[] = {
      {0, 0, 0, 0, 3, 3},  {9, 5, 8, 4, 2, 2},  {5, 2, 4, 1, 4, 4},
      {-1, 2, 0, 1, 2, 4}, {4, -2, 3, 0, 4, 1}, {-3, 2, 0, 0, 0, 0},
      {12, 2, 0, 0, 0, 0}, {4, 9, 0, 0, 0, 0},  {1, 7, 0, 6, 0, 0},
  };
  for (const Case& c : cases) {
    Picture p(10, 6);
    const Picture original = p;
    CursorUnder under;
    draw_cursor(p.canvas(), solid_cursor(4, 4, 0xffffffff, 1, 1), c.x, c.y, under);
    // A zero width marks a cursor wholly outside. For (1, 7) the image starts at row 6, just below
    // the last row 5, so nothing may be drawn or saved.
    if (c.want_w == 0) {
      EXPECT_TRUE(under.empty()) << c.x << "," << c.y;
      EXPECT_EQ(p.bytes, original.bytes);
      continue;
    }
    EXPECT_EQ(under.x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(under.y, c.want_y) << c.x << "," << c.y;
    EXPECT_EQ(under.width, c.want_w) << c.x << "," << c.y;
    EXPECT_EQ(under.height, c.want_h) << c.x << "," << c.y;
    int white = 0;
    // Green is always blue plus 7 modulo 256 in the pattern, so no background pixel has both at
    // 255 and only cursor pixels are counted.
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 10; ++x) white += p.at(x, y)[0] == 255 && p.at(x, y)[1] == 255;
    EXPECT_GE(white, static_cast<int>(c.want_w * c.want_h)) << c.x << "," << c.y;
    restore_under_cursor(p.canvas(), under);
    EXPECT_EQ(p.bytes, original.bytes) << c.x << "," << c.y;
  }
}

TEST(CursorOverlay, ShortOrEmptyImagesDrawNothing) {
  Picture p(4, 4);
  const Picture original = p;
  CursorUnder under;
  // Claims 4 × 4, which needs 16 pixels, but holds 3. Drawing it must be refused as a whole rather
  // than read past the end of the vector.
  CursorImage broken{4, 4, 0, 0, std::vector<uint32_t>(3, 0xffffffff)};
  draw_cursor(p.canvas(), broken, 1, 1, under);
  draw_cursor(p.canvas(), CursorImage{}, 1, 1, under);
  EXPECT_TRUE(under.empty());
  EXPECT_EQ(p.bytes, original.bytes);
}

TEST(DrawnCursor, MovesOnlyWhenThePlacementChangesAndLeavesNoTrail) {
  Picture p(8, 8);
  const Picture original = p;
  const CursorImage cursor = solid_cursor(2, 2, 0xff00ff00, 0, 0);
  DrawnCursor drawn;
  drawn.draw_fresh(p.canvas(), cursor, CursorPlacement{true, 1, 1, 0});
  EXPECT_EQ(p.at(1, 1)[1], 0xff);
  const Picture first = p;
  // The same placement again must report no change, which tells the caller that there is no new
  // picture to hand out.
  EXPECT_FALSE(drawn.move(p.canvas(), cursor, CursorPlacement{true, 1, 1, 0}));
  EXPECT_EQ(p.bytes, first.bytes);
  ASSERT_TRUE(drawn.move(p.canvas(), cursor, CursorPlacement{true, 5, 5, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p.at(1, 1), p.at(1, 1) + 4),
            std::vector<uint8_t>(original.at(1, 1), original.at(1, 1) + 4));
  EXPECT_EQ(p.at(5, 5)[1], 0xff);
  // Hidden: the picture is the original again.
  ASSERT_TRUE(drawn.move(p.canvas(), cursor, CursorPlacement{false, 5, 5, 0}));
  EXPECT_EQ(p.bytes, original.bytes);
  // A fresh picture forgets what the old one had under the pointer.
  Picture fresh(8, 8);
  // The new picture never had the pointer at its old place. Hiding the pointer afterwards must put
  // back only pixels saved from this picture.
  drawn.draw_fresh(fresh.canvas(), cursor, CursorPlacement{true, 2, 2, 0});
  ASSERT_TRUE(drawn.move(fresh.canvas(), cursor, CursorPlacement{false, 2, 2, 0}));
  EXPECT_EQ(fresh.bytes, original.bytes);
}

TEST(CaptureRestart, AttemptsAtMostEvery250MillisecondsAfterABreak) {
  const base::Instant t0{};
  CaptureRestart restart;
  EXPECT_FALSE(restart.try_attempt(t0));  // nothing is broken
  restart.mark_broken(t0);
  struct Step {
    std::chrono::milliseconds at;
    bool attempt;
  };
  // Refused calls do not restart the pause: after refusals at 0, 100 and 249 ms the call at 250
  // still passes. A granted attempt does restart it, so 499 is refused, being 249 ms after the
  // last one, and 500 passes.
  const Step steps[] = {{0ms, false},   {100ms, false}, {249ms, false}, {250ms, true},
                        {260ms, false}, {499ms, false}, {500ms, true},  {1000ms, true}};
  for (const Step& s : steps) EXPECT_EQ(restart.try_attempt(t0 + s.at), s.attempt) << s.at.count();
  restart.mark_restored();
  EXPECT_FALSE(restart.broken());
  EXPECT_FALSE(restart.try_attempt(t0 + 2000ms));
}

}  // namespace
}  // namespace sorvan::video
