#include <cstdio>
#include <string>

#include <fmt/core.h>

#include "video/capture_backend.h"
#include "video/capture_win32.h"
#include "video/desktop_capture_rules.h"

namespace sorvan::video {

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor_capture(
    const GpuDevice& device, int64_t monitor_handle, const std::function<bool()>&) {
  return open_monitor_in_order(
      device.has_output, [&] { return create_desktop_duplication(device, monitor_handle); },
      [&] { return create_wgc_capture(device, WgcTarget::monitor, monitor_handle); },
      [](const std::string& line) {
        fmt::print(stderr, "{}\n", line);
        std::fflush(stderr);
      });
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_window_capture(
    const GpuDevice& device, int64_t window_handle, const std::function<bool()>&) {
  return create_wgc_capture(device, WgcTarget::window, window_handle);
}

}  // namespace sorvan::video
