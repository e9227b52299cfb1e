#pragma once

// Which display technology a session's capture goes through, and the lines that say so.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sources/screencast_offer_portal.h"

namespace sorvan::sources {

enum class DisplaySession { x11, wayland };

// Wayland when WAYLAND_DISPLAY names a display or XDG_SESSION_TYPE is "wayland"; X11 otherwise.
DisplaySession display_session_from(std::string_view wayland_display,
                                    std::string_view session_type);
// The same for this process's environment.
DisplaySession current_display_session();

// Where capture goes: the portal in a Wayland session whose portal offers screen casts, X11
// otherwise; `fallback_reason` is set when a Wayland session falls back to X11.
struct CaptureRoute {
  bool portal = false;
  ScreenCastOffer offer;
  std::string fallback_reason;
};
CaptureRoute route_capture(DisplaySession session,
                           const std::expected<ScreenCastOffer, std::string>& offer);
// The route for this process now: the environment, and the portal asked only in a Wayland
// session.
CaptureRoute current_capture_route();

// Window capture on Wayland exists only when the ScreenCast portal offers it.
inline constexpr uint32_t kPortalSourceMonitor = 1;
inline constexpr uint32_t kPortalSourceWindow = 2;
bool portal_offers_windows(uint32_t available_source_types);
// The handle of the one window entry of a Wayland session: the portal's dialog picks the window.
inline constexpr int64_t kPortalChosenWindow = 1;

// The one line that tells which capture a Wayland session uses, and the one for its fallback.
std::string portal_choice_line();
std::string portal_fallback_line(std::string_view reason, std::string_view fallback_backend);
// Why the page cannot offer window mode in this session.
std::string_view portal_windows_unavailable_reason();

}  // namespace sorvan::sources
