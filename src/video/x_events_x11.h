#pragma once

#include <X11/Xlib.h>
#include <poll.h>

namespace sorvan::video {

// Handles every event already sent by the server, without waiting.
template <typename Handle>
void drain_x_events(Display* display, Handle&& handle) {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

// Waits up to timeout_ms for the server to send something.
inline void wait_for_x_event(Display* display, int timeout_ms) {
  if (timeout_ms <= 0 || XPending(display) > 0) return;
  pollfd p{ConnectionNumber(display), POLLIN, 0};
  poll(&p, 1, timeout_ms);
}

}  // namespace sorvan::video
