#pragma once

#include <chrono>
#include <expected>
#include <optional>

#include "base/clock.h"
#include "base/platform_error.h"
#include "video/capture_backend.h"
#include "video/capture_restart.h"
#include "video/x_connection_x11.h"
#include "video/x_error_trap_x11.h"
#include "video/x_events_x11.h"

namespace sorvan::video {

inline base::PlatformError x11_failure(const char* what) {
  return base::PlatformError{"X11", std::nullopt, what};
}

// One acquire of an X capture backend: `poll(trap)` until it gives a picture, fails, or the
// capture breaks, sleeping on the connection between polls for at most `timeout_ms` in all.
template <typename Poll>
base::PlatformResult<std::optional<BgraImage>> acquire_x11_frame(const XConnection& connection,
                                                                 const CaptureRestart& restart,
                                                                 int timeout_ms, Poll&& poll) {
  if (connection.lost()) return std::unexpected(x11_failure("X connection lost"));
  XErrorTrap trap(connection);
  const base::Instant deadline = base::monotonic_now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto frame = poll(trap);
    if (connection.lost()) return std::unexpected(x11_failure("X connection lost"));
    if (!frame || *frame || restart.broken()) return frame;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::monotonic_now());
    if (left.count() <= 0) return frame;
    wait_for_x_event(connection, static_cast<int>(left.count()));
  }
}

}  // namespace sorvan::video
