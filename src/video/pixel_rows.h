#pragma once

// Rows of 32-bit pixels copied into a BGRA picture, with the red and blue bytes swapped for
// sources in R, G, B order.

#include <cstddef>
#include <cstdint>

namespace sorvan::video {

enum class PixelOrder { bgrx, bgra, rgbx, rgba };

// Copies `height` rows of `width` pixels from `src` (rows `src_stride` apart) into `dst` (rows
// `dst_stride` apart). The fourth byte is copied as it is (the converter reads no alpha).
void copy_to_bgra(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height,
                  PixelOrder order, uint8_t* dst, size_t dst_stride);

}  // namespace sorvan::video
