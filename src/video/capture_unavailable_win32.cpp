#include <memory>

#include "video/capture_backend.h"
#include "video/media_unavailable_win32.h"

namespace sorvan::video {

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor_capture(
    const GpuDevice&, int64_t, const std::function<bool()>&) {
  return std::unexpected(not_available_yet("DXGI desktop duplication"));
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_window_capture(
    const GpuDevice&, int64_t, const std::function<bool()>&) {
  return std::unexpected(not_available_yet("Windows.Graphics.Capture"));
}

}  // namespace sorvan::video
