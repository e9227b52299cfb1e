#pragma once

// The platform's enumerations behind list_monitors and list_windows, one per display technology.

#include <vector>

#include "sources/capture_sources.h"
#include "sources/screencast_offer_portal.h"

namespace sorvan::sources {

// XRandR outputs and the EWMH client list.
std::vector<MonitorEntry> list_monitors_x11();
std::vector<WindowEntry> list_windows_x11();

// The compositor's outputs; the handle of each is its wl_output's registry name.
std::vector<MonitorEntry> list_monitors_wayland();
// A Wayland client cannot see other clients' windows: where the portal offers windows, one entry
// stands for the window the user picks in the portal's dialog.
std::vector<WindowEntry> list_windows_wayland(const ScreenCastOffer& offer);

}  // namespace sorvan::sources
