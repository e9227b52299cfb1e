#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include "video/x_connection_x11.h"

namespace sorvan::video {

// Handles every event already sent by the server, without waiting.
template <typename Handle>
void drain_x_events(const XConnection& connection, Handle&& handle) {
  while (!connection.lost() && XPending(connection.get()) > 0) {
    XEvent event;
    XNextEvent(connection.get(), &event);
    handle(event);
  }
}

// Waits up to timeout_ms for the server to send something.
inline void wait_for_x_event(const XConnection& connection, int timeout_ms) {
  if (timeout_ms <= 0 || connection.lost() || XPending(connection.get()) > 0) return;
  pollfd p{ConnectionNumber(connection.get()), POLLIN, 0};
  poll(&p, 1, timeout_ms);
}

}  // namespace sorvan::video
