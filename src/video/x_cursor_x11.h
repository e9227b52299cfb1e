#pragma once

// The pointer as XFixes shows it: its image, fetched again only when the server says the shape
// changed, and its position relative to a window.

#include <X11/Xlib.h>

#include <cstdint>

#include "video/cursor_overlay.h"
#include "video/x_connection_x11.h"

namespace sorvan::video {

class XCursorSource {
 public:
  // Without XFixes there is no pointer to draw; placement() then reports it hidden.
  XCursorSource(const XConnection& connection, Window root);

  // True when the event was the cursor-change notification (the image is fetched again later).
  bool handle_event(const XEvent& event);
  // Where the hot spot is relative to the origin of `window`, visible when it lies inside
  // width × height.
  CursorPlacement placement(Window window, int64_t offset_x, int64_t offset_y, uint32_t width,
                            uint32_t height);
  const CursorImage& image() const { return image_; }

 private:
  void fetch_image();

  const XConnection& connection_;
  bool available_ = false;
  int event_base_ = 0;
  bool stale_ = true;
  uint64_t serial_ = 0;
  CursorImage image_;
};

}  // namespace sorvan::video
