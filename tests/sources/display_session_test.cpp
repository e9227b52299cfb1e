/*
 * Checks how Linux capture chooses between X11 and the Wayland ScreenCast portal, and what it
 * tells the user about that choice. The session kind comes from two environment values, and
 * route_capture() combines it with the portal's offer or error into a route. All inputs are
 * literals, so no display or portal is needed. The last tests cover the window list and JSON that
 * follow from an offer.
 */
#include "sources/display_session_linux.h"

#include "base/json.h"
#include "sources/capture_sources.h"
#include "sources/platform_sources_linux.h"

#include <gtest/gtest.h>

#include <string>

namespace sorvan::sources {
namespace {

struct SessionCase {
  const char* wayland_display;
  const char* session_type;
  DisplaySession expected;
};

TEST(DisplaySession, WaylandWhenEitherVariableSaysSo) {
  // A display name such as "wayland-1" decides for Wayland even when the session type says "x11".
  // Without one, only the exact text "wayland" does.
  const SessionCase cases[] = {
      {"", "", DisplaySession::x11},
      {"", "x11", DisplaySession::x11},
      {"", "tty", DisplaySession::x11},
      {"wayland-0", "", DisplaySession::wayland},
      {"wayland-1", "x11", DisplaySession::wayland},
      {"", "wayland", DisplaySession::wayland},
      {"", "Wayland", DisplaySession::x11},  // the variable's values are lower case
  };
  for (const SessionCase& c : cases) {
    EXPECT_EQ(display_session_from(c.wayland_display, c.session_type), c.expected)
        << "WAYLAND_DISPLAY=" << c.wayland_display << " XDG_SESSION_TYPE=" << c.session_type;
  }
}

TEST(CaptureRoute, X11SessionNeverAsksThePortalAndNeverFallsBack) {
  // The offer includes monitors, so it is the X11 session alone that keeps the portal out.
  const CaptureRoute route = route_capture(DisplaySession::x11, ScreenCastOffer{3, 7, 5});
  EXPECT_FALSE(route.portal);
  EXPECT_EQ(route.fallback_reason, "");
}

TEST(CaptureRoute, WaylandSessionTakesThePortalThatOffersMonitors) {
  // The three numbers are the source types, the cursor modes and the version, in that order; the
  // route must carry them on unchanged.
  const CaptureRoute route = route_capture(DisplaySession::wayland, ScreenCastOffer{1, 3, 4});
  EXPECT_TRUE(route.portal);
  EXPECT_EQ(route.offer.source_types, 1u);
  EXPECT_EQ(route.offer.cursor_modes, 3u);
  EXPECT_EQ(route.offer.version, 4u);
  EXPECT_EQ(route.fallback_reason, "");
}

TEST(CaptureRoute, WaylandSessionFallsBackWithTheReason) {
  // The error text becomes the fallback reason word for word.
  const CaptureRoute missing = route_capture(
      DisplaySession::wayland, std::unexpected(std::string("no ScreenCast portal: not found")));
  EXPECT_FALSE(missing.portal);
  EXPECT_EQ(missing.fallback_reason, "no ScreenCast portal: not found");

  // The portal answers here but offers windows alone, which is not enough: the route needs
  // monitors.
  const CaptureRoute windows_only =
      route_capture(DisplaySession::wayland, ScreenCastOffer{kPortalSourceWindow, 1, 4});
  EXPECT_FALSE(windows_only.portal);
  EXPECT_EQ(windows_only.fallback_reason, "the ScreenCast portal offers no monitors");
}

TEST(DisplaySession, WindowsOnlyWhereThePortalOffersThem) {
  EXPECT_FALSE(portal_offers_windows(0));
  EXPECT_FALSE(portal_offers_windows(kPortalSourceMonitor));
  EXPECT_TRUE(portal_offers_windows(kPortalSourceWindow));
  // Source types are a bit mask, so the further bit 4 must not hide the window bit.
  EXPECT_TRUE(portal_offers_windows(kPortalSourceMonitor | kPortalSourceWindow | 4));
}

TEST(DisplaySession, LinesNameTheBackendAndTheFallback) {
  EXPECT_EQ(portal_choice_line(),
            "[sorvan-native] Wayland session: capture through the ScreenCast portal (PORTAL)");
  EXPECT_EQ(portal_fallback_line("no session bus: gone", "X11"),
            "[sorvan-native] ScreenCast portal failed (no session bus: gone), falling back to X11");
}

TEST(WaylandWindows, OneEntryForThePortalsDialogOnlyWhereWindowsAreOffered) {
  EXPECT_TRUE(list_windows_wayland(ScreenCastOffer{kPortalSourceMonitor, 3, 4}).empty());
  const auto windows =
      list_windows_wayland(ScreenCastOffer{kPortalSourceMonitor | kPortalSourceWindow, 3, 4});
  ASSERT_EQ(windows.size(), 1u);
  // On Wayland the user picks the window in the portal's dialog, so this fixed handle stands for a
  // choice yet to be made.
  EXPECT_EQ(windows[0].handle, kPortalChosenWindow);
  EXPECT_FALSE(windows[0].title.empty());
  // The page lists windows of at least 200 × 200.
  EXPECT_GE(windows[0].width, 200);
  EXPECT_GE(windows[0].height, 200);
}

TEST(CaptureSourcesJson, WindowModeReasonOnlyWhenSet) {
  CaptureSources s;
  // Without a reason the member is left out altogether, rather than written as null or an empty
  // text.
  EXPECT_EQ(base::to_compact_json(to_json(s)), R"({"monitors":[],"windows":[]})");
  s.window_mode_unavailable = "monitors only";
  EXPECT_EQ(base::to_compact_json(to_json(s)),
            R"({"monitors":[],"windows":[],"window_mode_unavailable":"monitors only"})");
}

}  // namespace
}  // namespace sorvan::sources
