#include <fmt/core.h>

#include <cstdio>

#include "video/capture_backend.h"
#include "video/capture_x11.h"

namespace sorvan::video {

// Shared memory first; a server that refuses it still answers GetImage.
base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor_capture(int64_t monitor_handle) {
  auto capture = create_monitor_capture(monitor_handle);
  if (capture) return capture;
  fmt::print(stderr, "[sorvan-native] MIT-SHM capture failed ({}), falling back to XGetImage\n",
             capture.error().diagnostic());
  return create_monitor_capture_without_shm(monitor_handle);
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_window_capture(int64_t window_handle) {
  return create_window_capture(window_handle);
}

}  // namespace sorvan::video
