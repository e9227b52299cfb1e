#pragma once

// The mouse pointer drawn into a captured picture, and taken out again, so that a pointer that
// moves over an unchanged screen costs neither a new read of the screen nor a copy of it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvan::video {

// A pointer image: premultiplied A, R, G, B in each 32-bit value (A in the top byte).
struct CursorImage {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t hot_x = 0;
  int32_t hot_y = 0;
  std::vector<uint32_t> argb;
};

// A writable BGRA picture.
struct BgraCanvas {
  uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
};

// The rectangle of a picture that a drawn pointer covers, with the pixels it covered.
struct CursorUnder {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> saved;  // width × 4 bytes per row
  bool empty() const { return width == 0 || height == 0; }
};

// Draws the pointer with its hot spot at (x, y) of the picture, clipped to it, and remembers what
// it covered in `under` (emptied when nothing is covered). `under` must be empty on entry.
void draw_cursor(BgraCanvas canvas, const CursorImage& cursor, int64_t x, int64_t y,
                 CursorUnder& under);
// Puts back what the pointer covered and empties `under`.
void restore_under_cursor(BgraCanvas canvas, CursorUnder& under);

// What a capture needs to know to decide whether the drawn pointer is out of date.
struct CursorPlacement {
  bool visible = false;
  int64_t x = 0;
  int64_t y = 0;
  uint64_t shape_serial = 0;
  bool operator==(const CursorPlacement&) const = default;
};

// The pointer kept drawn into a picture that a capture owns and shows again while nothing new
// arrives: every capture backend draws and moves it this way.
class DrawnCursor {
 public:
  // A fresh picture has no pointer in it yet: draws it at `placement`.
  void draw_fresh(BgraCanvas canvas, const CursorImage& image, const CursorPlacement& placement);
  // Takes the pointer out and draws it again at `placement`; false (and nothing touched) when
  // that is where it already is.
  bool move(BgraCanvas canvas, const CursorImage& image, const CursorPlacement& placement);

 private:
  CursorUnder under_;
  CursorPlacement drawn_;
};

}  // namespace sorvan::video
