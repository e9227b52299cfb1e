#pragma once

// Capture through the ScreenCast portal and PipeWire; capture_fallback_linux.cpp chooses it in a
// Wayland session.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/platform_error.h"
#include "sources/screencast_offer_portal.h"
#include "video/capture_backend.h"

namespace sorvan::video {

// "PORTAL": a monitor (the handle of a Wayland MonitorEntry), or with `window` the window the
// portal's dialog lets the user pick. Waits for the dialog until `stop` returns true; a cancelled
// dialog is an error.
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_portal_capture(
    const sources::ScreenCastOffer& offer, bool window, int64_t handle,
    const std::function<bool()>& stop);

}  // namespace sorvan::video
