#include "video/capture_choice.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sorvan::video {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

base::PlatformResult<CaptureChoice> open_capture_for_target(const media::CaptureTarget& target,
                                                            const std::function<bool()>& stop) {
  CaptureChoice choice;
  switch (target.kind) {
    case media::CaptureKind::monitor: {
      auto device = open_device_for_monitor(target.handle);
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      auto capture = open_monitor_capture(choice.device, target.handle, stop);
      if (!capture) return std::unexpected(capture.error());
      choice.capture = std::move(*capture);
      choice.backend = choice.capture->backend_name();
      choice.mode =
          fmt::format("{}_monitor(hmonitor=0x{:x}, {}x{})", lower(choice.backend), target.handle,
                      choice.capture->source_width(), choice.capture->source_height());
      return choice;
    }
    case media::CaptureKind::window: {
      auto device = open_preferred_device();
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      auto capture = open_window_capture(choice.device, target.handle, stop);
      if (!capture) return std::unexpected(capture.error());
      choice.capture = std::move(*capture);
      choice.backend = choice.capture->backend_name();
      choice.mode =
          fmt::format("{}_window(hwnd=0x{:x}, {}x{})", lower(choice.backend), target.handle,
                      choice.capture->source_width(), choice.capture->source_height());
      return choice;
    }
    case media::CaptureKind::synthetic:
    default: {
      auto device = open_preferred_device();
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      choice.backend = "SYNTHETIC";
      choice.mode = "gpu_vram_synthetic_motion";
      return choice;
    }
  }
}

BlackFrame make_black_frame(uint32_t width, uint32_t height) {
  BlackFrame f;
  const uint32_t w = std::max<uint32_t>(width, 2);
  const uint32_t h = std::max<uint32_t>(height, 2);
  f.pixels.resize(size_t{w} * h * 4, 0);
  for (size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  f.image = BgraImage{f.pixels.data(), w, h, size_t{w} * 4, {}};
  return f;
}

}  // namespace sorvan::video
