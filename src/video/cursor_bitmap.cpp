#include "video/cursor_bitmap.h"

#include <vector>

namespace sorvan::video {

std::optional<CursorImage> cursor_from_bitmap(std::span<const uint8_t> block,
                                              const CursorBitmapHeader& h) {
  if (!h.order || h.width == 0 || h.height == 0 || h.width > kCursorBitmapMaxSide ||
      h.height > kCursorBitmapMaxSide)
    return std::nullopt;
  const size_t row = size_t{h.width} * 4;
  const size_t stride = h.stride > 0 ? static_cast<size_t>(h.stride) : row;
  if (stride < row || h.pixels_offset < h.header_size) return std::nullopt;
  // Each term is checked before it is added, so no sum can wrap.
  if (h.bitmap_offset > block.size() || h.pixels_offset > block.size() - h.bitmap_offset)
    return std::nullopt;
  const size_t start = h.bitmap_offset + h.pixels_offset;
  const size_t left = block.size() - start;
  // At most 2^31 × 1023 + 4096: no wrap in 64 bits.
  if (stride * (h.height - 1) + row > left) return std::nullopt;

  CursorImage image;
  image.width = h.width;
  image.height = h.height;
  image.hot_x = h.hot_x;
  image.hot_y = h.hot_y;
  std::vector<uint8_t> bgra(row * h.height);
  copy_to_bgra(block.data() + start, stride, h.width, h.height, *h.order, bgra.data(), row);
  const bool has_alpha = *h.order == PixelOrder::bgra || *h.order == PixelOrder::rgba;
  image.argb.resize(size_t{h.width} * h.height);
  for (size_t i = 0; i < image.argb.size(); ++i) {
    const uint8_t* p = &bgra[i * 4];
    const uint32_t a = has_alpha ? p[3] : 255;
    const uint32_t r = p[2] * a / 255;
    const uint32_t g = p[1] * a / 255;
    const uint32_t b = p[0] * a / 255;
    image.argb[i] = (a << 24) | (r << 16) | (g << 8) | b;
  }
  return image;
}

}  // namespace sorvan::video
