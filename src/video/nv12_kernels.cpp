#include "video/nv12_kernels.h"

#include <cstring>

namespace sorvan::video {
namespace {

// Coefficients scaled by 2^16: Y' = 16 + 219/255 (Kr R + Kg G + Kb B) with Kr 0.2126, Kb 0.0722.
constexpr double kScale = 65536.0;
constexpr int32_t coefficient(double c) {
  return static_cast<int32_t>(c * kScale + (c < 0 ? -0.5 : 0.5));
}
constexpr double kLuma = 219.0 / 255.0;
constexpr double kChroma = 224.0 / 255.0;
constexpr int32_t kYR = coefficient(0.2126 * kLuma);
constexpr int32_t kYG = coefficient(0.7152 * kLuma);
constexpr int32_t kYB = coefficient(0.0722 * kLuma);
// Chroma works on the sum of four pixels, hence the extra / 4.
constexpr int32_t kUR = coefficient(-0.2126 / 1.8556 * kChroma / 4);
constexpr int32_t kUG = coefficient(-0.7152 / 1.8556 * kChroma / 4);
constexpr int32_t kUB = coefficient(0.5 * kChroma / 4);
constexpr int32_t kVR = coefficient(0.5 * kChroma / 4);
constexpr int32_t kVG = coefficient(-0.7152 / 1.5748 * kChroma / 4);
constexpr int32_t kVB = coefficient(-0.0722 / 1.5748 * kChroma / 4);
constexpr int32_t kYOffset = (16 << 16) + (1 << 15);
constexpr int32_t kCOffset = (128 << 16) + (1 << 15);

}  // namespace

#define SORVAN_MULTIVERSION __attribute__((target_clones("avx2", "default")))

SORVAN_MULTIVERSION
void bgra_row_to_y(const uint8_t* __restrict bgra, uint8_t* __restrict y, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    const int32_t b = bgra[4 * x];
    const int32_t g = bgra[4 * x + 1];
    const int32_t r = bgra[4 * x + 2];
    y[x] = static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYOffset) >> 16);
  }
}

SORVAN_MULTIVERSION
void bgra_rows_to_uv(const uint8_t* __restrict row0, const uint8_t* __restrict row1,
                     uint8_t* __restrict uv, uint32_t width) {
  const uint32_t pairs = width / 2;
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint8_t* p = row0 + 8 * k;
    const uint8_t* q = row1 + 8 * k;
    const int32_t b = p[0] + p[4] + q[0] + q[4];
    const int32_t g = p[1] + p[5] + q[1] + q[5];
    const int32_t r = p[2] + p[6] + q[2] + q[6];
    uv[2 * k] = static_cast<uint8_t>((kUR * r + kUG * g + kUB * b + kCOffset) >> 16);
    uv[2 * k + 1] = static_cast<uint8_t>((kVR * r + kVG * g + kVB * b + kCOffset) >> 16);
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
