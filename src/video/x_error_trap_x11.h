#pragma once

// Xlib reports protocol errors through one process-wide callback whose default ends the process.
// A trap records, for the calling thread and one connection, the first error that arrives while
// it lives; errors outside every trap go to the handler that was installed before ours (unless
// that is Xlib's default), so a toolkit's own traps keep working.

#include <X11/Xlib.h>

#include <optional>
#include <string_view>

#include "base/platform_error.h"
#include "video/x_connection_x11.h"

namespace sorvan::video {

struct XErrorRecord {
  int error_code = 0;
  int request_code = 0;
  int minor_code = 0;
};

class XErrorTrap {
 public:
  explicit XErrorTrap(const XConnection& connection);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to process every request so far and returns the first error seen
  // (a lost connection counts as an error).
  std::optional<XErrorRecord> sync();
  // The first error seen so far, without a round trip.
  std::optional<XErrorRecord> seen() const { return first_; }
  void clear() { first_.reset(); }

 private:
  friend int record_x_error(Display*, XErrorEvent*);
  const XConnection& connection_;
  Display* display_;
  XErrorTrap* outer_;
  std::optional<XErrorRecord> first_;
};

// "X error BadMatch (request 130.4)" as a platform error of domain "X11".
base::PlatformError x_error(Display* display, const XErrorRecord& record, std::string_view step);

}  // namespace sorvan::video
