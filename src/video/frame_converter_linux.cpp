#include "video/frame_converter.h"

namespace sorvan::video {

// Linux pictures are in system memory; the encoders upload them themselves.
base::PlatformResult<std::unique_ptr<FrameConverter>> open_frame_converter(
    const GpuDevice&, uint32_t source_width, uint32_t source_height, uint32_t output_width,
    uint32_t output_height, uint32_t fps) {
  return open_cpu_frame_converter(source_width, source_height, output_width, output_height, fps);
}

}  // namespace sorvan::video
