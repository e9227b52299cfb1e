#pragma once

// A pointer bitmap that comes beside the picture, inside a metadata block of outside bytes, as
// the premultiplied image the overlay draws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "video/cursor_overlay.h"
#include "video/pixel_rows.h"

namespace sorvan::video {

// What the bitmap's header says; every offset and size is checked against the block.
struct CursorBitmapHeader {
  size_t bitmap_offset = 0;  // from the block's start to the bitmap's header
  size_t header_size = 0;    // the header's own size: pixels start after it
  std::optional<PixelOrder> order;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t stride = 0;          // 0 or less: rows are width × 4 bytes apart
  uint32_t pixels_offset = 0;  // from the bitmap's header to its first pixel
  int32_t hot_x = 0;
  int32_t hot_y = 0;
};

inline constexpr uint32_t kCursorBitmapMaxSide = 1024;

// The image, or nullopt when the header describes no pixels that lie inside `block` (or more than
// kCursorBitmapMaxSide on a side, or an unknown pixel order). Straight alpha becomes premultiplied.
std::optional<CursorImage> cursor_from_bitmap(std::span<const uint8_t> block,
                                              const CursorBitmapHeader& header);

}  // namespace sorvan::video
