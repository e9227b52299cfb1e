/*
 * Converts BGRA rows to NV12 and blends or resamples BGRA rows. The row functions first offer
 * their work to an AVX2 kernel, when it is built in and the CPU has it, and the kernel returns how
 * far it got. A plain loop goes on from that index, so it does the tail on AVX2 machines and the
 * whole row elsewhere. make_resample_groups runs before resample_row and turns the index and
 * weight tables into the eight-pixel groups the vector kernel reads.
 */
#include "video/nv12_kernels.h"

#include <algorithm>
#include <cstring>

#include "video/nv12_coefficients.h"
#include "video/nv12_kernels_avx2.h"

namespace sorvan::video {
namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The static is initialised once, even with several threads, so later rows only read the stored
  // answer.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

namespace {

// w1 must be 0 to 256. A channel peaks at 255 × 256 + 128 = 65408, which stays below 65536, so
// nothing carries into the channel above it. Channels 10 and 20 with w1 = 64 give (10 × 192 + 20 ×
// 64 + 128) >> 8 = 13.
inline uint32_t mix_pixel(const uint8_t* p0_bytes, const uint8_t* p1_bytes, uint32_t w1) {
  // Two channels per 32-bit lane (0x00XX00XX), so one multiply blends two channels.
  uint32_t p0;
  uint32_t p1;
  std::memcpy(&p0, p0_bytes, 4);
  std::memcpy(&p1, p1_bytes, 4);
  const uint32_t w0 = 256 - w1;
  const uint32_t rb = ((p0 & 0x00FF00FFu) * w0 + (p1 & 0x00FF00FFu) * w1 + 0x00800080u) >> 8;
  const uint32_t ga =
      (((p0 >> 8) & 0x00FF00FFu) * w0 + ((p1 >> 8) & 0x00FF00FFu) * w1 + 0x00800080u) >> 8;
  return (rb & 0x00FF00FFu) | ((ga & 0x00FF00FFu) << 8);
}

}  // namespace

void bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width) {
  uint32_t x = 0;
#if defined(SORVAN_HAVE_AVX2_KERNELS)
  if (cpu_has_avx2()) x = avx2::bgra_row_to_y(bgra, y, width);
#endif
  for (; x < width; ++x) y[x] = nv12::luma(bgra[4 * x], bgra[4 * x + 1], bgra[4 * x + 2]);
}

void bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width) {
  uint32_t x = 0;
#if defined(SORVAN_HAVE_AVX2_KERNELS)
  if (cpu_has_avx2()) x = avx2::bgra_rows_to_uv(row0, row1, uv, width);
#endif
  // x counts pixels and chroma bytes alike: the block at pixels 6 and 7 writes uv[6] and uv[7].
  for (; x + 1 < width; x += 2) {
    const uint8_t* p = row0 + 4 * size_t{x};
    const uint8_t* q = row1 + 4 * size_t{x};
    const int32_t b = p[0] + p[4] + q[0] + q[4];
    const int32_t g = p[1] + p[5] + q[1] + q[5];
    const int32_t r = p[2] + p[6] + q[2] + q[6];
    uv[x] = nv12::cb(b, g, r);
    uv[x + 1] = nv12::cr(b, g, r);
  }
}

void bgra_rows_to_nv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                       uint8_t* uv, uint32_t width) {
  uint32_t x = 0;
#if defined(SORVAN_HAVE_AVX2_KERNELS)
  if (cpu_has_avx2()) x = avx2::bgra_rows_to_nv12(row0, row1, y0, y1, uv, width);
#endif
  // A width of 1366 leaves 6 pixels after the kernel's 1360. The calls below then get a width
  // under 16, for which their own kernels return 0, so the plain loops finish the row. The kernel
  // stops at a multiple of 16, so uv + x starts on a Cb byte.
  if (x == width) return;
  const size_t at = 4 * size_t{x};
  bgra_row_to_y(row0 + at, y0 + x, width - x);
  bgra_row_to_y(row1 + at, y1 + x, width - x);
  bgra_rows_to_uv(row0 + at, row1 + at, uv + x, width - x);
}

void blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t weight) {
  if (weight == 0) {
    std::memcpy(out, a, bytes);
    return;
  }
  size_t i = 0;
#if defined(SORVAN_HAVE_AVX2_KERNELS)
  if (cpu_has_avx2()) i = avx2::blend_rows(a, b, out, bytes, weight);
#endif
  const uint32_t wb = weight;
  const uint32_t wa = 256 - weight;
  for (; i < bytes; ++i) out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 128) >> 8);
}

std::vector<ResampleGroup> make_resample_groups(const std::vector<uint32_t>& index0,
                                                const std::vector<uint32_t>& index1,
                                                const std::vector<uint16_t>& weight,
                                                uint32_t source_width) {
  const size_t out_width = std::min({index0.size(), index1.size(), weight.size()});
  std::vector<ResampleGroup> groups(out_width / 8);
  for (size_t k = 0; k < groups.size(); ++k) {
    ResampleGroup& g = groups[k];
    uint32_t lowest = index0[8 * k];
    uint32_t highest = 0;
    for (size_t j = 0; j < 8; ++j) {
      lowest = std::min({lowest, index0[8 * k + j], index1[8 * k + j]});
      highest = std::max({highest, index0[8 * k + j], index1[8 * k + j]});
    }
    // The window is moved left at the row's end so that its two loads stay inside the row.
    const uint32_t base = source_width >= 16 ? std::min(lowest, source_width - 16) : 0;
    // base never exceeds lowest, so the subtraction cannot wrap. With 100 source pixels and
    // indices 90 to 99, base is 84 and 99 − 84 = 15 fits; indices 10 to 30 do not.
    g.fits = source_width >= 16 && highest - base < 16;
    // With base 0, first and second hold plain source indices, which the kernel's pixel-by-pixel
    // path relies on.
    g.base = g.fits ? base : 0;
    for (size_t j = 0; j < 8; ++j) {
      g.first[j] = static_cast<int32_t>(index0[8 * k + j] - g.base);
      g.second[j] = static_cast<int32_t>(index1[8 * k + j] - g.base);
      g.weight[j] = weight[8 * k + j];
    }
    constexpr std::array<size_t, 4> kLo{0, 1, 4, 5};
    constexpr std::array<size_t, 4> kHi{2, 3, 6, 7};
    for (size_t q = 0; q < 4; ++q) {
      for (size_t ch = 0; ch < 4; ++ch) {
        g.weight_lo[4 * q + ch] = weight[8 * k + kLo[q]];
        g.weight_hi[4 * q + ch] = weight[8 * k + kHi[q]];
      }
    }
  }
  return groups;
}

void resample_row(const uint8_t* bgra, uint8_t* out, const std::vector<ResampleGroup>& groups,
                  const uint32_t* index0, const uint32_t* index1, const uint16_t* weight,
                  uint32_t out_width) {
  uint32_t x = 0;
#if defined(SORVAN_HAVE_AVX2_KERNELS)
  if (cpu_has_avx2()) x = avx2::resample_row(bgra, out, groups.data(), groups.size());
#else
  (void)groups;
#endif
  // The groups cover 8 × groups.size() pixels whatever out_width says, so they must come from the
  // same tables and not exceed the output row.
  for (; x < out_width; ++x) {
    const uint32_t px =
        mix_pixel(bgra + size_t{index0[x]} * 4, bgra + size_t{index1[x]} * 4, weight[x]);
    std::memcpy(out + size_t{x} * 4, &px, 4);
  }
}

}  // namespace sorvan::video
