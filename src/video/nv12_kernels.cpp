#include "video/nv12_kernels.h"

#include <cstring>

#include "video/nv12_coefficients.h"
#include "video/nv12_kernels_avx2.h"

namespace sorvan::video {
namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

}  // namespace

#define SORVAN_MULTIVERSION __attribute__((target_clones("avx2", "default")))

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

SORVAN_MULTIVERSION
void blend_rows(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict out,
                size_t bytes, uint32_t weight) {
  if (weight == 0) {
    std::memcpy(out, a, bytes);
    return;
  }
  const uint16_t wb = static_cast<uint16_t>(weight);
  const uint16_t wa = static_cast<uint16_t>(256 - weight);
  for (size_t i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>((a[i] * wa + b[i] * wb + 128) >> 8);
  }
}

void resample_row(const uint8_t* bgra, uint8_t* out, const uint32_t* index0, const uint32_t* index1,
                  const uint16_t* weight, uint32_t out_width) {
  // Two channels per 32-bit lane (0x00XX00XX), so one multiply blends two channels.
  for (uint32_t x = 0; x < out_width; ++x) {
    uint32_t p0;
    uint32_t p1;
    std::memcpy(&p0, bgra + size_t{index0[x]} * 4, 4);
    std::memcpy(&p1, bgra + size_t{index1[x]} * 4, 4);
    const uint32_t w1 = weight[x];
    const uint32_t w0 = 256 - w1;
    const uint32_t rb = ((p0 & 0x00FF00FFu) * w0 + (p1 & 0x00FF00FFu) * w1 + 0x00800080u) >> 8;
    const uint32_t ga =
        (((p0 >> 8) & 0x00FF00FFu) * w0 + ((p1 >> 8) & 0x00FF00FFu) * w1 + 0x00800080u) >> 8;
    const uint32_t px = (rb & 0x00FF00FFu) | ((ga & 0x00FF00FFu) << 8);
    std::memcpy(out + size_t{x} * 4, &px, 4);
  }
}

}  // namespace sorvan::video
