#pragma once

// Quality of a decoded picture against its source: PSNR over all three planes (weighted by
// their sizes, as libavfilter's psnr reports its average) and SSIM of the luma plane.

#include <cstdint>
#include <span>

namespace sorvan::bench {

struct PlaneView {
  const uint8_t* data = nullptr;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Sum of squared differences.
uint64_t squared_error(PlaneView a, PlaneView b);
// Mean SSIM over 8 × 8 windows placed every 4 pixels (the usual constants for 8-bit samples).
double ssim(PlaneView a, PlaneView b);
// From a mean squared error per sample; capped at 100 dB for identical pictures.
double psnr_of_mse(double mse);

}  // namespace sorvan::bench
