#pragma once

// BGRA (full-range RGB) → NV12 (BT.709, limited range) on the CPU, the whole source stretched
// onto the output, into a ring of six surfaces so that a surface handed to the encoder is
// written again only six conversions later.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/platform_error.h"
#include "video/capture_backend.h"
#include "video/gpu_surface.h"
#include "video/nv12_kernels.h"

namespace sorvan::video {

constexpr size_t kNv12RingSize = 6;

// A view of one NV12 picture: Y plane, then interleaved Cb Cr at half resolution. A picture
// converted on the GPU has `surface` set (an NV12 texture), and `y` and `uv` may then be null.
struct Nv12Image {
  const uint8_t* y = nullptr;
  const uint8_t* uv = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t y_stride = 0;
  size_t uv_stride = 0;
  GpuSurface surface;
};

struct AlignedFree {
  void operator()(uint8_t* p) const;
};
using AlignedBytes = std::unique_ptr<uint8_t, AlignedFree>;

struct Nv12Surface {
  AlignedBytes bytes;
  Nv12Image image;
};

// Where output column (or row) i reads the source: between index0 and index1, weight / 256 of
// the second.
struct ScaleAxis {
  std::vector<uint32_t> index0;
  std::vector<uint32_t> index1;
  std::vector<uint16_t> weight;
};
ScaleAxis make_scale_axis(uint32_t source, uint32_t output);

struct Nv12Converter {
  std::array<Nv12Surface, kNv12RingSize> ring;
  uint64_t counter = 0;  // conversions started; selects the ring slot
  uint32_t source_width = 0;
  uint32_t source_height = 0;
  uint32_t output_width = 0;
  uint32_t output_height = 0;
  uint32_t fps = 0;
  ScaleAxis columns;  // only used when the sizes differ
  ScaleAxis rows;
  std::vector<ResampleGroup> column_groups;
  std::vector<uint8_t> blended;  // one source-width row after vertical blending
  std::vector<uint8_t> scaled;   // two output-width BGRA rows
};

base::PlatformResult<Nv12Converter> create_nv12_converter(uint32_t source_width,
                                                          uint32_t source_height,
                                                          uint32_t output_width,
                                                          uint32_t output_height, uint32_t fps);
// The returned picture lives in the ring and stays unchanged for the next five conversions.
base::PlatformResult<Nv12Image> convert_to_nv12(Nv12Converter& converter, const BgraImage& source);

}  // namespace sorvan::video
