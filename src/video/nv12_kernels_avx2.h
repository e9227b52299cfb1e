#pragma once

#include <cstddef>
#include <cstdint>

#include "video/nv12_kernels.h"

namespace sorvan::video::avx2 {

// Each converts the longest prefix that is a multiple of 16 pixels and returns its length.
uint32_t bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width);
uint32_t bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width);
uint32_t bgra_rows_to_nv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                           uint8_t* uv, uint32_t width);
// The longest prefix that is a multiple of 32 bytes; returns its length.
size_t blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t weight);
// All groups (8 output pixels each); returns the number of output pixels written.
uint32_t resample_row(const uint8_t* bgra, uint8_t* out, const ResampleGroup* groups, size_t count);

}  // namespace sorvan::video::avx2
