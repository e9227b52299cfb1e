#pragma once

// Row kernels of the BGRA → NV12 conversion: full-range RGB in, BT.709 limited range out, one
// chroma sample per 2 × 2 block. Each is built for AVX2 and for plain x86-64 and picks at load.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvan::video {

// Luma of `width` pixels.
void bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width);
// Interleaved Cb, Cr of `width` (even) pixels over the two rows.
void bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width);
// Both at once for a pair of rows: luma of each row and the chroma of their blocks.
void bgra_rows_to_nv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                       uint8_t* uv, uint32_t width);

// out[i] = a[i] + (b[i] − a[i]) × weight / 256, rounded; weight 0 … 256.
void blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t weight);

// Eight output pixels of a horizontal resampling. When `fits`, every source pixel lies in the
// 16 pixels from `base`, so the vector kernel reads them with two loads and a shuffle.
struct ResampleGroup {
  uint32_t base = 0;
  bool fits = false;
  std::array<int32_t, 8> first{};    // source pixel − base of each output pixel
  std::array<int32_t, 8> second{};   // its right-hand neighbour − base
  std::array<uint16_t, 8> weight{};  // of `second`, 0 … 256
  // The same per channel (0 … 256), in the order the vector kernel widens pixels:
  // pixels 0, 1, 4, 5, then 2, 3, 6, 7.
  std::array<uint16_t, 16> weight_lo{};
  std::array<uint16_t, 16> weight_hi{};
};
// Output pixel x mixes source pixels index0[x] and index1[x] with weight[x] / 256 of the
// second; the last out_width % 8 pixels are left to the caller's plain loop.
std::vector<ResampleGroup> make_resample_groups(const std::vector<uint32_t>& index0,
                                                const std::vector<uint32_t>& index1,
                                                const std::vector<uint16_t>& weight,
                                                uint32_t source_width);

// Horizontal bilinear resampling of one BGRA row with the groups above, then the tail.
void resample_row(const uint8_t* bgra, uint8_t* out, const std::vector<ResampleGroup>& groups,
                  const uint32_t* index0, const uint32_t* index1, const uint16_t* weight,
                  uint32_t out_width);

}  // namespace sorvan::video
