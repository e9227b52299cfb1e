#pragma once

// The X11 capture backends, each on its own; capture_fallback_linux.cpp chooses between them.

#include <cstdint>
#include <memory>

#include "base/platform_error.h"
#include "video/capture_backend.h"

namespace sorvan::video {

// Monitor capture of a RandR output through memory shared with the display server ("XSHM").
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture(int64_t output_id);
// The same with every picture sent over the connection ("XGETIMAGE"), for a server that shares
// no memory with us.
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture_without_shm(
    int64_t output_id);
// Window capture of a top-level X window through XComposite ("XCOMPOSITE").
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_window_capture(int64_t window_id);

}  // namespace sorvan::video
