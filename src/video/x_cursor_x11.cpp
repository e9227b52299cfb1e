#include "video/x_cursor_x11.h"

#include <X11/extensions/Xfixes.h>

namespace sorvan::video {

XCursorSource::XCursorSource(const XConnection& connection, Window root) : connection_(connection) {
  Display* display = connection.get();
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XFixesQueryExtension(display, &event_base_, &error_base)) return;
  if (!XFixesQueryVersion(display, &major, &minor) || major < 2) return;
  available_ = true;
  XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
}

bool XCursorSource::handle_event(const XEvent& event) {
  if (!available_ || event.type != event_base_ + XFixesCursorNotify) return false;
  stale_ = true;
  return true;
}

void XCursorSource::fetch_image() {
  stale_ = false;
  ++serial_;
  image_ = CursorImage{};
  if (connection_.lost()) return;
  XFixesCursorImage* raw = XFixesGetCursorImage(connection_.get());
  if (raw == nullptr) return;
  image_.width = raw->width;
  image_.height = raw->height;
  image_.hot_x = raw->xhot;
  image_.hot_y = raw->yhot;
  const size_t count = size_t{raw->width} * raw->height;
  image_.argb.resize(count);
  // Xlib hands the 32-bit pixels over as longs, whatever the width of a long.
  for (size_t i = 0; i < count; ++i) image_.argb[i] = static_cast<uint32_t>(raw->pixels[i]);
  XFree(raw);
}

CursorPlacement XCursorSource::placement(Window window, int64_t offset_x, int64_t offset_y,
                                         uint32_t width, uint32_t height) {
  CursorPlacement p;
  if (!available_ || connection_.lost()) return p;
  if (stale_) fetch_image();
  if (connection_.lost()) return p;
  Window root_return = None;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(connection_.get(), window, &root_return, &child, &root_x, &root_y, &win_x,
                     &win_y, &mask)) {
    return p;  // the pointer is on another screen
  }
  p.x = win_x - offset_x;
  p.y = win_y - offset_y;
  p.visible =
      !image_.argb.empty() && p.x >= 0 && p.y >= 0 && p.x < int64_t{width} && p.y < int64_t{height};
  p.shape_serial = serial_;
  if (!p.visible) p = CursorPlacement{};
  return p;
}

}  // namespace sorvan::video
