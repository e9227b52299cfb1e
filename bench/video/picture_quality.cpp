/*
 * Compares two 8-bit planes sample by sample and turns the differences into figures. Both
 * comparisons take their size from the first view and step through each plane by its own stride,
 * so the second must be at least as large.
 */
#include "picture_quality.h"

#include <algorithm>
#include <cmath>

namespace sorvan::bench {

uint64_t squared_error(PlaneView a, PlaneView b) {
  uint64_t sum = 0;
  for (uint32_t r = 0; r < a.height; ++r) {
    const uint8_t* pa = a.data + r * a.stride;
    const uint8_t* pb = b.data + r * b.stride;
    // A 32-bit row sum holds 66,051 samples at the worst difference (255² = 65,025 each).
    uint32_t row = 0;
    for (uint32_t c = 0; c < a.width; ++c) {
      const int d = int{pa[c]} - int{pb[c]};
      row += static_cast<uint32_t>(d * d);
    }
    sum += row;
  }
  return sum;
}

double ssim(PlaneView a, PlaneView b) {
  constexpr double kC1 = (0.01 * 255) * (0.01 * 255);
  constexpr double kC2 = (0.03 * 255) * (0.03 * 255);
  double total = 0;
  uint64_t windows = 0;
  // Windows that would cross an edge are left out: 1920 × 1080 gives 479 × 269 of them.
  for (uint32_t y = 0; y + 8 <= a.height; y += 4) {
    for (uint32_t x = 0; x + 8 <= a.width; x += 4) {
      uint32_t sa = 0, sb = 0;
      uint64_t saa = 0, sbb = 0, sab = 0;
      for (uint32_t r = 0; r < 8; ++r) {
        const uint8_t* pa = a.data + (y + r) * a.stride + x;
        const uint8_t* pb = b.data + (y + r) * b.stride + x;
        for (uint32_t c = 0; c < 8; ++c) {
          sa += pa[c];
          sb += pb[c];
          saa += uint32_t{pa[c]} * pa[c];
          sbb += uint32_t{pb[c]} * pb[c];
          sab += uint32_t{pa[c]} * pb[c];
        }
      }
      const double n = 64;
      const double ma = sa / n, mb = sb / n;
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      total +=
          ((2 * ma * mb + kC1) * (2 * cov + kC2)) / ((ma * ma + mb * mb + kC1) * (va + vb + kC2));
      ++windows;
    }
  }
  // A plane under 8 samples either way has no window and counts as identical.
  return windows ? total / static_cast<double>(windows) : 1.0;
}

double psnr_of_mse(double mse) {
  // Also keeps a zero error out of the division.
  if (mse <= 1e-10) return 100.0;
  return std::min(100.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace sorvan::bench
