/*
 * Copies a picture row by row, since source and destination strides may differ. Rows already in
 * blue-first order are copied whole; the others go pixel by pixel through a 32-bit value.
 */
#include "video/pixel_rows.h"

#include <cstring>

namespace sorvan::video {

void copy_to_bgra(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height,
                  PixelOrder order, uint8_t* dst, size_t dst_stride) {
  const size_t row_bytes = size_t{width} * 4;
  const bool swap = order == PixelOrder::rgbx || order == PixelOrder::rgba;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    if (!swap) {
      std::memcpy(d, s, row_bytes);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      // memcpy reads the pixel without requiring src to be aligned to four bytes. As an example,
      // 0xff332211 (R 11, G 22, B 33) becomes 0xff112233.
      std::memcpy(&v, s + size_t{x} * 4, 4);
      // Little-endian R, G, B, A becomes B, G, R, A.
      v = (v & 0xff00ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
      std::memcpy(d + size_t{x} * 4, &v, 4);
    }
  }
}

}  // namespace sorvan::video
