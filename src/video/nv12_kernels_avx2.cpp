// AVX2 forms of the luma and chroma kernels, 16 pixels per step. Built with -mavx2 and only
// called after a CPU check.

#include <immintrin.h>

#include "video/nv12_coefficients.h"
#include "video/nv12_kernels_avx2.h"

namespace sorvan::video::avx2 {
namespace {

using namespace nv12;

// Per-pixel weighted sums of 8 BGRA pixels held as int16 in two registers (pixels 0,1|4,5 and
// 2,3|6,7), returned as int32 in order 0..3 | 4..7 within the 128-bit lanes.
inline __m256i weighted(__m256i lo, __m256i hi, __m256i coeff) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, coeff), _mm256_madd_epi16(hi, coeff));
}

inline __m256i coefficients(int32_t b, int32_t g, int32_t r) {
  return _mm256_setr_epi16(
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0);
}

// Two registers of eight int32 results (lane order 0-3|4-7 and 8-11|12-15) to 16 bytes in order.
inline __m128i pack16(__m256i a, __m256i b) {
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

}  // namespace

uint32_t bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coeff = coefficients(kYB, kYG, kYR);
  const __m256i offset = _mm256_set1_epi32(kYOffset);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x + 32));
    __m256i s0 = weighted(_mm256_unpacklo_epi8(v0, zero), _mm256_unpackhi_epi8(v0, zero), coeff);
    __m256i s1 = weighted(_mm256_unpacklo_epi8(v1, zero), _mm256_unpackhi_epi8(v1, zero), coeff);
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, offset), kYShift);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, offset), kYShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), pack16(s0, s1));
  }
  return x;
}

uint32_t bgra_rows_to_uv(const uint8_t* row0, const uint8_t* row1, uint8_t* uv, uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cu = coefficients(kUB, kUG, kUR);
  const __m256i cv = coefficients(kVB, kVG, kVR);
  const __m256i offset = _mm256_set1_epi32(kCOffset);
  uint32_t x = 0;
  // 16 pixels of two rows give 8 chroma pairs.
  for (; x + 16 <= width; x += 16) {
    __m256i out[2];
    for (int half = 0; half < 2; ++half) {
      const size_t at = 4 * size_t{x} + 32 * static_cast<size_t>(half);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + at));
      const __m256i lo =
          _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
      const __m256i hi =
          _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
      // Column sums per pixel, then pairs of columns: U0 U1 V0 V1 | U2 U3 V2 V3.
      const __m256i u = weighted(lo, hi, cu);
      const __m256i v = weighted(lo, hi, cv);
      const __m256i pairs = _mm256_hadd_epi32(u, v);
      const __m256i interleaved = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
      out[half] = _mm256_srai_epi32(_mm256_add_epi32(interleaved, offset), kCShift);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), pack16(out[0], out[1]));
  }
  return x;
}

}  // namespace sorvan::video::avx2
