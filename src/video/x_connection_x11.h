#pragma once

// A capture's own connection to the X server. Once the server has gone away Xlib must not be
// asked to send anything more on it (it has no buffer left to build requests in), so the
// connection remembers the loss and every user checks lost() before its next request.

#include <X11/Xlib.h>

#include "sources/x_display_x11.h"

namespace sorvan::video {

class XConnection {
 public:
  explicit XConnection(sources::DisplayPtr display);
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* get() const { return display_.get(); }
  bool lost() const { return lost_; }

 private:
  static void on_lost(Display*, void* self);
  sources::DisplayPtr display_;
  bool lost_ = false;
};

}  // namespace sorvan::video
