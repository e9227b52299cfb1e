#include <fmt/core.h>

#include <cstdio>
#include <optional>

#include "sources/display_session_linux.h"
#include "video/capture_backend.h"
#include "video/capture_portal.h"
#include "video/capture_x11.h"

namespace sorvan::video {
namespace {

// A Wayland session captures through the portal; one whose portal is missing falls back to X11.
std::optional<sources::CaptureRoute> portal_route() {
  sources::CaptureRoute route = sources::current_capture_route();
  if (route.portal) {
    fmt::print(stderr, "{}\n", sources::portal_choice_line());
    return route;
  }
  if (!route.fallback_reason.empty())
    fmt::print(stderr, "{}\n", sources::portal_fallback_line(route.fallback_reason, "X11"));
  return std::nullopt;
}

}  // namespace

// Shared memory first; a server that refuses it still answers GetImage.
base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor_capture(
    const GpuDevice&, int64_t monitor_handle, const std::function<bool()>& stop) {
  if (const auto route = portal_route())
    return create_portal_capture(route->offer, false, monitor_handle, stop);
  auto capture = create_monitor_capture(monitor_handle);
  if (capture) return capture;
  fmt::print(stderr, "[sorvan-native] MIT-SHM capture failed ({}), falling back to XGetImage\n",
             capture.error().diagnostic());
  return create_monitor_capture_without_shm(monitor_handle);
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_window_capture(
    const GpuDevice&, int64_t window_handle, const std::function<bool()>& stop) {
  if (const auto route = portal_route())
    return create_portal_capture(route->offer, true, window_handle, stop);
  return create_window_capture(window_handle);
}

}  // namespace sorvan::video
