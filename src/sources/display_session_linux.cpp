#include "sources/display_session_linux.h"

#include <fmt/core.h>

#include <cstdlib>

namespace sorvan::sources {

DisplaySession display_session_from(std::string_view wayland_display,
                                    std::string_view session_type) {
  if (!wayland_display.empty() || session_type == "wayland") return DisplaySession::wayland;
  return DisplaySession::x11;
}

DisplaySession current_display_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return display_session_from(display ? display : "", type ? type : "");
}

CaptureRoute route_capture(DisplaySession session,
                           const std::expected<ScreenCastOffer, std::string>& offer) {
  CaptureRoute route;
  if (session != DisplaySession::wayland) return route;
  if (!offer) {
    route.fallback_reason = offer.error();
    return route;
  }
  if ((offer->source_types & kPortalSourceMonitor) == 0) {
    route.fallback_reason = "the ScreenCast portal offers no monitors";
    return route;
  }
  route.portal = true;
  route.offer = *offer;
  return route;
}

CaptureRoute current_capture_route() {
  const DisplaySession session = current_display_session();
  if (session != DisplaySession::wayland) return {};
  return route_capture(session, probe_screencast_portal());
}

bool portal_offers_windows(uint32_t available_source_types) {
  return (available_source_types & kPortalSourceWindow) != 0;
}

std::string portal_choice_line() {
  return "[sorvan-native] Wayland session: capture through the ScreenCast portal (PORTAL)";
}

std::string portal_fallback_line(std::string_view reason, std::string_view fallback_backend) {
  return fmt::format("[sorvan-native] ScreenCast portal failed ({}), falling back to {}", reason,
                     fallback_backend);
}

std::string_view portal_windows_unavailable_reason() {
  return "this desktop's screen-sharing portal offers whole monitors only";
}

}  // namespace sorvan::sources
