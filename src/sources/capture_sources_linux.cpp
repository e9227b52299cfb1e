#include "sources/capture_sources.h"
#include "sources/display_session_linux.h"
#include "sources/platform_sources_linux.h"

namespace sorvan::sources {

// One look at the session (and its portal) serves all three lists.
CaptureSources list_capture_sources() {
  CaptureSources s;
  const CaptureRoute route = current_capture_route();
  s.monitors = route.portal ? list_monitors_wayland() : list_monitors_x11();
  s.windows = route.portal ? list_windows_wayland(route.offer) : list_windows_x11();
  if (route.portal && !portal_offers_windows(route.offer.source_types))
    s.window_mode_unavailable = portal_windows_unavailable_reason();
  return s;
}

std::vector<MonitorEntry> list_monitors() {
  return current_capture_route().portal ? list_monitors_wayland() : list_monitors_x11();
}

std::vector<WindowEntry> list_windows() {
  const CaptureRoute route = current_capture_route();
  return route.portal ? list_windows_wayland(route.offer) : list_windows_x11();
}

}  // namespace sorvan::sources
