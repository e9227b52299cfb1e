#include <memory>
#include <utility>

#include "video/frame_converter.h"

namespace sorvan::video {
namespace {

class CpuFrameConverter final : public FrameConverter {
 public:
  explicit CpuFrameConverter(Nv12Converter converter) : converter_(std::move(converter)) {}

  std::string_view where() const override { return "CPU"; }
  base::PlatformResult<Nv12Image> convert(const BgraImage& source) override {
    return convert_to_nv12(converter_, source);
  }

 private:
  Nv12Converter converter_;
};

}  // namespace

base::PlatformResult<std::unique_ptr<FrameConverter>> open_cpu_frame_converter(
    uint32_t source_width, uint32_t source_height, uint32_t output_width, uint32_t output_height,
    uint32_t fps) {
  auto converter =
      create_nv12_converter(source_width, source_height, output_width, output_height, fps);
  if (!converter) return std::unexpected(converter.error());
  return std::make_unique<CpuFrameConverter>(std::move(*converter));
}

}  // namespace sorvan::video
