#include "sources/x_display_x11.h"

#include <cstdlib>
#include <mutex>

namespace sorvan::sources {
namespace {

// Xlib's default handlers exit the process. A window closing between two requests is normal,
// and a server that goes away mid-enumeration only ends that enumeration.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}
int ignore_io_error(Display*) {
  return 0;
}
void keep_running(Display*, void*) {}

void install_error_handlers_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(ignore_x_error);
    XSetIOErrorHandler(ignore_io_error);
  });
}

constexpr long kMaxPropertyLongs = 1 << 20;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

}  // namespace

DisplayPtr open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  install_error_handlers_once();
  DisplayPtr display(XOpenDisplay(name));
  // After an I/O error every request on this connection fails at once instead of exiting.
  if (display) XSetIOErrorExitHandler(display.get(), keep_running, nullptr);
  return display;
}

std::optional<XProperty> read_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, kMaxPropertyLongs, False,
                                        AnyPropertyType, &type, &format, &count, &remaining, &raw);
  const std::unique_ptr<unsigned char, XFreeDeleter> owned(raw);
  if (status != Success || type == None) return std::nullopt;
  XProperty out;
  out.type = type;
  out.format = format;
  if (raw == nullptr) return out;
  if (format == 8) {
    out.bytes.assign(raw, raw + count);
  } else if (format == 16) {
    const auto* shorts = reinterpret_cast<const unsigned short*>(raw);
    out.items.assign(shorts, shorts + count);
  } else if (format == 32) {
    // Xlib hands format-32 data back as an array of long, whatever its width.
    const auto* longs = reinterpret_cast<const unsigned long*>(raw);
    out.items.assign(longs, longs + count);
  }
  return out;
}

std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  const std::unique_ptr<char, XFreeDeleter> name(XGetAtomName(display, atom));
  return name ? std::string(name.get()) : std::string();
}

}  // namespace sorvan::sources
