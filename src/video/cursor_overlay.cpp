#include "video/cursor_overlay.h"

#include <algorithm>
#include <cstring>

namespace sorvan::video {

void draw_cursor(BgraCanvas canvas, const CursorImage& cursor, int64_t x, int64_t y,
                 CursorUnder& under) {
  under = CursorUnder{};
  if (canvas.pixels == nullptr || cursor.argb.size() < size_t{cursor.width} * cursor.height) return;
  const int64_t left = x - cursor.hot_x;
  const int64_t top = y - cursor.hot_y;
  const int64_t x0 = std::max<int64_t>(left, 0);
  const int64_t y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + cursor.width, canvas.width);
  const int64_t y1 = std::min<int64_t>(top + cursor.height, canvas.height);
  if (x0 >= x1 || y0 >= y1) return;

  under.x = static_cast<uint32_t>(x0);
  under.y = static_cast<uint32_t>(y0);
  under.width = static_cast<uint32_t>(x1 - x0);
  under.height = static_cast<uint32_t>(y1 - y0);
  const size_t row_bytes = size_t{under.width} * 4;
  under.saved.resize(row_bytes * under.height);
  for (uint32_t r = 0; r < under.height; ++r) {
    uint8_t* dest = canvas.pixels + canvas.stride * (under.y + r) + size_t{under.x} * 4;
    std::memcpy(under.saved.data() + row_bytes * r, dest, row_bytes);
    const uint32_t* src = cursor.argb.data() + size_t{cursor.width} * (y0 - top + r) + (x0 - left);
    for (uint32_t c = 0; c < under.width; ++c, dest += 4) {
      const uint32_t p = src[c];
      const uint32_t a = p >> 24;
      if (a == 0 && (p & 0xffffff) == 0) continue;
      const uint32_t keep = 255 - a;
      // Premultiplied: the pointer's colour plus what shows through it.
      dest[0] =
          static_cast<uint8_t>(std::min<uint32_t>((p & 0xff) + (dest[0] * keep + 127) / 255, 255));
      dest[1] = static_cast<uint8_t>(
          std::min<uint32_t>(((p >> 8) & 0xff) + (dest[1] * keep + 127) / 255, 255));
      dest[2] = static_cast<uint8_t>(
          std::min<uint32_t>(((p >> 16) & 0xff) + (dest[2] * keep + 127) / 255, 255));
    }
  }
}

void restore_under_cursor(BgraCanvas canvas, CursorUnder& under) {
  if (canvas.pixels != nullptr && !under.empty() && under.x + under.width <= canvas.width &&
      under.y + under.height <= canvas.height) {
    const size_t row_bytes = size_t{under.width} * 4;
    for (uint32_t r = 0; r < under.height; ++r) {
      std::memcpy(canvas.pixels + canvas.stride * (under.y + r) + size_t{under.x} * 4,
                  under.saved.data() + row_bytes * r, row_bytes);
    }
  }
  under = CursorUnder{};
}

void DrawnCursor::draw_fresh(BgraCanvas canvas, const CursorImage& image,
                             const CursorPlacement& placement) {
  under_ = CursorUnder{};
  drawn_ = placement;
  if (drawn_.visible) draw_cursor(canvas, image, drawn_.x, drawn_.y, under_);
}

bool DrawnCursor::move(BgraCanvas canvas, const CursorImage& image,
                       const CursorPlacement& placement) {
  if (placement == drawn_) return false;
  restore_under_cursor(canvas, under_);
  drawn_ = placement;
  if (drawn_.visible) draw_cursor(canvas, image, drawn_.x, drawn_.y, under_);
  return true;
}

}  // namespace sorvan::video
