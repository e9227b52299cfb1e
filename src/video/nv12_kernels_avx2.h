#pragma once

#include <cstdint>

namespace sorvan::video::avx2 {

// Each converts the longest prefix that is a multiple of 16 pixels and returns its length.
uint32_t bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width);
uint32_t bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width);

}  // namespace sorvan::video::avx2
