#pragma once

// Fixed-point BT.709 limited-range coefficients shared by the plain and the AVX2 kernels, so
// both give the same bytes. Luma: Y' = 16 + 219/255 (Kr R + Kg G + Kb B), Kr 0.2126, Kb 0.0722,
// scaled by 2^15. Chroma works on the sum of a 2 × 2 block: scaled by 2^15 and shifted by 17.

#include <cstdint>

namespace sorvan::video::nv12 {

constexpr int32_t fixed(double c) {
  return static_cast<int32_t>(c * 32768.0 + (c < 0 ? -0.5 : 0.5));
}
constexpr double kLuma = 219.0 / 255.0;
constexpr double kChroma = 224.0 / 255.0;

constexpr int32_t kYR = fixed(0.2126 * kLuma);
constexpr int32_t kYG = fixed(0.7152 * kLuma);
constexpr int32_t kYB = fixed(0.0722 * kLuma);
constexpr int kYShift = 15;
constexpr int32_t kYOffset = (16 << kYShift) + (1 << (kYShift - 1));

constexpr int32_t kUR = fixed(-0.2126 / 1.8556 * kChroma);
constexpr int32_t kUG = fixed(-0.7152 / 1.8556 * kChroma);
constexpr int32_t kUB = fixed(0.5 * kChroma);
constexpr int32_t kVR = fixed(0.5 * kChroma);
constexpr int32_t kVG = fixed(-0.7152 / 1.5748 * kChroma);
constexpr int32_t kVB = fixed(-0.0722 / 1.5748 * kChroma);
constexpr int kCShift = 17;  // 15 for the scale, 2 for the four pixels
constexpr int32_t kCOffset = (128 << kCShift) + (1 << (kCShift - 1));

inline uint8_t luma(int32_t b, int32_t g, int32_t r) {
  return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYOffset) >> kYShift);
}
inline uint8_t cb(int32_t b4, int32_t g4, int32_t r4) {
  return static_cast<uint8_t>((kUR * r4 + kUG * g4 + kUB * b4 + kCOffset) >> kCShift);
}
inline uint8_t cr(int32_t b4, int32_t g4, int32_t r4) {
  return static_cast<uint8_t>((kVR * r4 + kVG * g4 + kVB * b4 + kCOffset) >> kCShift);
}

}  // namespace sorvan::video::nv12
