#pragma once

// The conversion step of the streaming pipeline and the encoder benchmark. Where the platform
// converts on the capture's device, pictures held there stay in video memory; elsewhere, and
// where that device cannot convert, the portable CPU converter does the work.

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/platform_error.h"
#include "video/capture_backend.h"
#include "video/gpu_device.h"
#include "video/nv12_converter.h"

namespace sorvan::video {

class FrameConverter {
 public:
  virtual ~FrameConverter() = default;

  // "GPU" when the device converts, "CPU" for the portable converter.
  virtual std::string_view where() const = 0;
  // The whole source stretched onto the output size. The result stays unchanged for the next
  // five conversions (a ring of six surfaces).
  virtual base::PlatformResult<Nv12Image> convert(const BgraImage& source) = 0;
};

// The portable converter behind the seam; it needs pictures in system memory.
base::PlatformResult<std::unique_ptr<FrameConverter>> open_cpu_frame_converter(
    uint32_t source_width, uint32_t source_height, uint32_t output_width, uint32_t output_height,
    uint32_t fps);

// The platform's converter for the pictures of a capture on `device`.
base::PlatformResult<std::unique_ptr<FrameConverter>> open_frame_converter(
    const GpuDevice& device, uint32_t source_width, uint32_t source_height, uint32_t output_width,
    uint32_t output_height, uint32_t fps);

}  // namespace sorvan::video
