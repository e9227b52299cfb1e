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
  // madd leaves two int32 per pixel, B + G and R + alpha, and hadd adds them into one. Since hadd
  // also works within each 128-bit lane, pixels 0,1 from lo and 2,3 from hi end up side by side.
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, coeff), _mm256_madd_epi16(hi, coeff));
}

// The order follows the bytes of a BGRA pixel, and the zero in fourth place drops alpha from the
// sum. Each coefficient has to fit int16, as the casts would cut a larger one.
inline __m256i coefficients(int32_t b, int32_t g, int32_t r) {
  return _mm256_setr_epi16(
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0,
      static_cast<int16_t>(b), static_cast<int16_t>(g), static_cast<int16_t>(r), 0);
}

// Two registers of eight int32 results (lane order 0-3|4-7 and 8-11|12-15) to 16 bytes in order.
inline __m128i pack16(__m256i a, __m256i b) {
  // packs works per lane and yields 0-3, 8-11 | 4-7, 12-15. The permute 0xD8 swaps the two middle
  // quadwords, which restores 0 to 15.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
  // Unsigned saturation clamps results to 0 … 255. Packing the register with itself leaves words
  // 0-7 in quadwords 0 and 1 and words 8-15 in 2 and 3, so 0x08 below takes quadwords 0 and 2.
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}

}  // namespace

// Returns 0 for a width below 16, leaving the row to the caller. The loads and stores accept
// unaligned pointers.
uint32_t bgra_row_to_y(const uint8_t* bgra, uint8_t* y, uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i coeff = coefficients(kYB, kYG, kYR);
  const __m256i offset = _mm256_set1_epi32(kYOffset);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * x + 32));
    // Interleaving with zero widens each byte to a 16-bit value of 0 to 255, which stays positive
    // in the signed multiply of madd.
    __m256i s0 = weighted(_mm256_unpacklo_epi8(v0, zero), _mm256_unpackhi_epi8(v0, zero), coeff);
    __m256i s1 = weighted(_mm256_unpacklo_epi8(v1, zero), _mm256_unpackhi_epi8(v1, zero), coeff);
    // The offset is added before the shift, so it is expressed at the scale of the coefficients,
    // not in output levels.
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
      // The second half starts 8 pixels, or 32 bytes, further on.
      const size_t at = 4 * size_t{x} + 32 * static_cast<size_t>(half);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + at));
      // The two rows are added before any multiplication, which saves one set of multiplies. A sum
      // reaches at most 2 × 255 = 510, well within int16.
      const __m256i lo =
          _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
      const __m256i hi =
          _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
      // Column sums per pixel, then pairs of columns: U0 U1 V0 V1 | U2 U3 V2 V3.
      const __m256i u = weighted(lo, hi, cu);
      const __m256i v = weighted(lo, hi, cv);
      // hadd adds neighbouring pixels, so U0 is the weighted sum over the 2 × 2 block of columns 0
      // and 1. The sum is not divided here; the shift by kCShift has to take in the factor of
      // four.
      const __m256i pairs = _mm256_hadd_epi32(u, v);
      // Swaps the two middle values of each lane, turning U0 U1 V0 V1 into the U0 V0 U1 V1 that
      // NV12 stores.
      const __m256i interleaved = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
      out[half] = _mm256_srai_epi32(_mm256_add_epi32(interleaved, offset), kCShift);
    }
    // 16 pixels across give 8 pairs, which are 16 bytes, so x is also the byte position in uv.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), pack16(out[0], out[1]));
  }
  return x;
}

// The arithmetic is that of bgra_row_to_y and bgra_rows_to_uv above, so the bytes are identical. A
// change to the rounding or the coefficients in one place has to be made in the other too, or the
// result would depend on which function converted the row.
uint32_t bgra_rows_to_nv12(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1,
                           uint8_t* uv, uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cy = coefficients(kYB, kYG, kYR);
  const __m256i cu = coefficients(kUB, kUG, kUR);
  const __m256i cv = coefficients(kVB, kVG, kVR);
  const __m256i y_offset = _mm256_set1_epi32(kYOffset);
  const __m256i c_offset = _mm256_set1_epi32(kCOffset);
  uint32_t x = 0;
  // Each pixel is loaded and widened once, then used for its luma and its block's chroma.
  for (; x + 16 <= width; x += 16) {
    __m256i luma0[2];
    __m256i luma1[2];
    __m256i chroma[2];
    for (int half = 0; half < 2; ++half) {
      const size_t at = 4 * size_t{x} + 32 * static_cast<size_t>(half);
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + at));
      const __m256i a_lo = _mm256_unpacklo_epi8(a, zero);
      const __m256i a_hi = _mm256_unpackhi_epi8(a, zero);
      const __m256i b_lo = _mm256_unpacklo_epi8(b, zero);
      const __m256i b_hi = _mm256_unpackhi_epi8(b, zero);
      luma0[half] =
          _mm256_srai_epi32(_mm256_add_epi32(weighted(a_lo, a_hi, cy), y_offset), kYShift);
      luma1[half] =
          _mm256_srai_epi32(_mm256_add_epi32(weighted(b_lo, b_hi, cy), y_offset), kYShift);
      // The widened rows serve luma unsummed and are added only here, for the chroma.
      const __m256i lo = _mm256_add_epi16(a_lo, b_lo);
      const __m256i hi = _mm256_add_epi16(a_hi, b_hi);
      const __m256i pairs = _mm256_hadd_epi32(weighted(lo, hi, cu), weighted(lo, hi, cv));
      const __m256i interleaved = _mm256_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
      chroma[half] = _mm256_srai_epi32(_mm256_add_epi32(interleaved, c_offset), kCShift);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x), pack16(luma0[0], luma0[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x), pack16(luma1[0], luma1[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), pack16(chroma[0], chroma[1]));
  }
  return x;
}

// Both weights lie in 0 … 256 and add up to 256. Fewer than 32 bytes return 0 and are left to the
// caller's loop.
size_t blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t bytes, uint32_t weight) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(weight));
  const __m256i wa = _mm256_set1_epi16(static_cast<int16_t>(256 - weight));
  const __m256i round = _mm256_set1_epi16(128);
  size_t i = 0;
  // a × wa + b × wb + 128 stays below 65536, so unsigned 16-bit lanes hold it exactly.
  for (; i + 32 <= bytes; i += 32) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // The sum can reach 255 × 256 + 128 = 65408, which a signed lane would read as negative, so
    // the shift has to be the logical srli and not srai.
    const __m256i lo = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wa),
                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wb)),
                         round),
        8);
    const __m256i hi = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wa),
                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wb)),
                         round),
        8);
    // unpack and packus both work per 128-bit lane and undo each other, so the bytes are already
    // in order without the permute that pack16 needs.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  return i;
}

namespace {

// Picks eight pixels out of the 16 held in lo and hi; indices must be 0 … 15. The permute looks
// only at the low three bits, so index 11 fetches pixel 3 from both registers, and the comparison
// with 7 then selects the one from hi, which is pixel 11 of the window.
inline __m256i pick(__m256i lo, __m256i hi, __m256i index) {
  const __m256i upper = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7));
  return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, index),
                            _mm256_permutevar8x32_epi32(hi, index), upper);
}

// Uses the formula of mix_pixel in 16-bit lanes, rounding included, so there is no seam where the
// vector part of a row meets the plain tail.
inline __m256i mix(__m256i p0, __m256i p1, __m256i w1) {
  const __m256i w0 = _mm256_sub_epi16(_mm256_set1_epi16(256), w1);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p0, w0), _mm256_mullo_epi16(p1, w1)),
                       _mm256_set1_epi16(128)),
      8);
}

}  // namespace

// Writes 32 bytes of output per group, whether or not the group fits, so out needs room for 8 ×
// count pixels.
uint32_t resample_row(const uint8_t* bgra, uint8_t* out, const ResampleGroup* groups,
                      size_t count) {
  const __m256i zero = _mm256_setzero_si256();
  for (size_t k = 0; k < count; ++k) {
    const ResampleGroup& g = groups[k];
    uint8_t* dest = out + 32 * k;
    if (!g.fits) {
      // A window wider than 16 pixels (strong downscaling): pixel by pixel.
      for (size_t j = 0; j < 8; ++j) {
        const uint8_t* p0 = bgra + 4 * (size_t{g.base} + static_cast<size_t>(g.first[j]));
        const uint8_t* p1 = bgra + 4 * (size_t{g.base} + static_cast<size_t>(g.second[j]));
        const uint32_t w = g.weight[j];
        for (size_t ch = 0; ch < 4; ++ch) {
          dest[4 * j + ch] = static_cast<uint8_t>((p0[ch] * (256 - w) + p1[ch] * w + 128) >> 8);
        }
      }
      continue;
    }
    // Reads 64 bytes from base. make_resample_groups keeps base at or below source_width − 16, so
    // both loads stay inside a row of that width.
    const __m256i lo =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * size_t{g.base}));
    const __m256i hi =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bgra + 4 * size_t{g.base} + 32));
    const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.first.data()));
    const __m256i i1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.second.data()));
    const __m256i p0 = pick(lo, hi, i0);
    const __m256i p1 = pick(lo, hi, i1);
    const __m256i wl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.weight_lo.data()));
    const __m256i wh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.weight_hi.data()));
    // unpacklo takes pixels 0, 1, 4, 5 and unpackhi 2, 3, 6, 7, which is the order of weight_lo
    // and weight_hi. The packus below puts the pixels back into order 0 to 7.
    const __m256i l = mix(_mm256_unpacklo_epi8(p0, zero), _mm256_unpacklo_epi8(p1, zero), wl);
    const __m256i h = mix(_mm256_unpackhi_epi8(p0, zero), _mm256_unpackhi_epi8(p1, zero), wh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest), _mm256_packus_epi16(l, h));
  }
  return static_cast<uint32_t>(8 * count);
}

}  // namespace sorvan::video::avx2
