#pragma once

// Row kernels of the BGRA → NV12 conversion: full-range RGB in, BT.709 limited range out, one
// chroma sample per 2 × 2 block. Each is built for AVX2 and for plain x86-64 and picks at load.

#include <cstddef>
#include <cstdint>

namespace sorvan::video {

// Luma of `width` pixels.
void bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width);
// Interleaved Cb, Cr of `width` (even) pixels over the two rows.
void bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width);

// out[i] = a[i] + (b[i] − a[i]) × weight / 256, rounded; weight 0 … 256.
void blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t weight);
// Horizontal bilinear resampling of one BGRA row: output pixel x mixes source pixels
// index0[x] and index1[x] with weight[x] / 256 of the second.
void resample_row(const uint8_t* bgra, uint8_t* out, const uint32_t* index0, const uint32_t* index1,
                  const uint16_t* weight, uint32_t out_width);

}  // namespace sorvan::video
