#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvan::sources {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A fresh connection to $DISPLAY, or null when there is none or it cannot be opened. X errors
// and I/O errors (a window vanishing or the server going away mid-enumeration) are ignored
// process-wide from the first call on.
DisplayPtr open_display();

// One window property as read from the server; 32-bit items are widened to the platform long.
struct XProperty {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // format 8
  std::vector<unsigned long> items;  // format 16 and 32
};

// Reads a whole property (up to a few megabytes); nullopt when absent or the window is gone.
std::optional<XProperty> read_property(Display* display, Window window, Atom property);

std::string atom_name(Display* display, Atom atom);

}  // namespace sorvan::sources
