// Stands in for the X11 capture backends until they are built; the pipeline's fallbacks apply.

#include <cerrno>

#include "video/capture_backend.h"

namespace sorvan::video {
namespace {

base::PlatformError not_built() {
  return base::PlatformError{"video", ENOSYS, "capture backend not built yet"};
}

}  // namespace

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture(int64_t) {
  return std::unexpected(not_built());
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_window_capture(int64_t) {
  return std::unexpected(not_built());
}

}  // namespace sorvan::video
