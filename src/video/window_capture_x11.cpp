// Window capture: the window is redirected off screen (the server still shows it), its pixmap is
// named and read when the server reports new drawing in it, resizes are followed, and while it is
// unmapped or after it is closed the last picture stays.

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "sources/x_display_x11.h"
#include "video/capture_backend.h"
#include "video/capture_restart.h"
#include "video/capture_x11.h"
#include "video/cursor_overlay.h"
#include "video/x_acquire_x11.h"
#include "video/x_connection_x11.h"
#include "video/x_cursor_x11.h"
#include "video/x_error_trap_x11.h"
#include "video/x_events_x11.h"
#include "video/x_image_x11.h"

namespace sorvan::video {
namespace {

// Events do not read pixels; handle() records them in flags such as needs_pixmap_ and dirty_, and
// poll_frame acts on the flags afterwards. That way a burst of resizes or damage costs one new
// pixmap and one read. Of the two readers, reader_ holds the last good picture and next_reader_
// one of a new size that has not been filled yet.
class WindowCaptureX11 final : public CaptureBackend {
 public:
  WindowCaptureX11(sources::DisplayPtr display, Window window)
      : connection_(std::move(display)),
        window_(window),
        cursor_(connection_, DefaultRootWindow(connection_.get())) {}

  ~WindowCaptureX11() override {
    Display* d = connection_.get();
    // The window can vanish between two requests, and Xlib's default handler would end the process
    // on the resulting error.
    XErrorTrap trap(connection_);
    if (connection_.lost()) return;  // nothing can be undone on a dead connection
    if (damage_) XDamageDestroy(d, damage_);
    if (pixmap_) XFreePixmap(d, pixmap_);
    // A destroyed window has no redirection or event mask left to undo.
    if (!gone_) {
      XCompositeUnredirectWindow(d, window_, CompositeRedirectAutomatic);
      XSelectInput(d, window_, NoEventMask);
    }
    next_reader_.reset();
    reader_.reset();
  }

  base::PlatformResult<void> start() {
    Display* d = connection_.get();
    XErrorTrap trap(connection_);
    XWindowAttributes attr{};
    const bool found = XGetWindowAttributes(d, window_, &attr) != 0;
    if (const auto error = trap.sync())
      return std::unexpected(x_error(d, *error, "window not found"));
    if (!found) return std::unexpected(x11_failure("window not found"));
    visual_ = attr.visual;
    depth_ = attr.depth;
    border_ = attr.border_width;
    width_ = static_cast<uint32_t>(std::max(attr.width, 1));
    height_ = static_cast<uint32_t>(std::max(attr.height, 1));
    viewable_ = attr.map_state == IsViewable;
    // An unmapped window has no pixmap to name, so naming waits for MapNotify.
    needs_pixmap_ = viewable_;
    // Brings the configure, map, unmap and destroy events that handle() switches on.
    XSelectInput(d, window_, StructureNotifyMask);
    XCompositeRedirectWindow(d, window_, CompositeRedirectAutomatic);
    if (const auto error = trap.sync())
      return std::unexpected(x_error(d, *error, "XCompositeRedirectWindow"));
    int error_base = 0;
    if (XDamageQueryExtension(d, &damage_event_, &error_base)) {
      // NonEmpty sends one event when damage appears and then stays silent until XDamageSubtract
      // empties the region. Without the extension, or when creation fails, damage_ is 0 and
      // poll_frame counts a visible window as changed on each poll.
      damage_ = XDamageCreate(d, window_, XDamageReportNonEmpty);
      if (trap.sync()) damage_ = 0;
    }
    return {};
  }

  std::string_view backend_name() const override { return "XCOMPOSITE"; }
  uint32_t source_width() const override { return width_; }
  uint32_t source_height() const override { return height_; }

  base::PlatformResult<std::optional<BgraImage>> acquire(int timeout_ms) override {
    return acquire_x11_frame(connection_, restart_, timeout_ms,
                             [this](XErrorTrap& trap) { return poll_frame(trap); });
  }

 private:
  void handle(const XEvent& event) {
    if (damage_ && event.type == damage_event_ + XDamageNotify) {
      // Re-arms the report. It comes before the pixels are read, so drawing that lands during the
      // read raises a new event and is picked up by a later poll.
      XDamageSubtract(connection_.get(), damage_, None, None);
      dirty_ = true;
      return;
    }
    switch (event.type) {
      case ConfigureNotify:
        if (event.xconfigure.window != window_) return;
        border_ = event.xconfigure.border_width;
        if (static_cast<uint32_t>(event.xconfigure.width) != width_ ||
            static_cast<uint32_t>(event.xconfigure.height) != height_) {
          width_ = static_cast<uint32_t>(std::max(event.xconfigure.width, 1));
          height_ = static_cast<uint32_t>(std::max(event.xconfigure.height, 1));
          needs_pixmap_ = viewable_;  // the server gave the window a new pixmap
        }
        return;
      case MapNotify:
        if (event.xmap.window != window_) return;
        viewable_ = true;
        needs_pixmap_ = true;
        return;
      case UnmapNotify:
        if (event.xunmap.window != window_) return;
        viewable_ = false;
        return;
      case DestroyNotify:
        if (event.xdestroywindow.window != window_) return;
        gone_ = true;
        viewable_ = false;
        return;
      default:
        cursor_.handle_event(event);
    }
  }

  base::PlatformResult<XImageReader> make_reader() {
    // Once shared memory has failed, shared_ stays false and later resizes go straight to the
    // plain reader.
    if (shared_) {
      auto reader = XImageReader::create_shared(connection_, visual_, depth_, width_, height_);
      if (reader) return reader;
      // A server that shares no memory with us still answers GetImage.
      shared_ = false;
      fmt::print(stderr,
                 "[sorvan-native] MIT-SHM window capture failed ({}), reading the window with "
                 "XGetImage\n",
                 reader.error().diagnostic());
    }
    return XImageReader::create_plain(connection_, visual_, width_, height_);
  }

  // Names the window's current pixmap and, for a new size, prepares an image of that size.
  bool name_pixmap(XErrorTrap& trap) {
    Display* d = connection_.get();
    trap.clear();
    if (pixmap_) XFreePixmap(d, pixmap_);
    // The id is chosen on our side without waiting for the server, so a failure shows up in the
    // sync below. pixmap_ is then zeroed, or the next call and the destructor would free an id
    // that names nothing.
    pixmap_ = XCompositeNameWindowPixmap(d, window_);
    if (trap.sync()) {
      pixmap_ = 0;
      trap.clear();
      return false;
    }
    const XImageReader* current = next_reader_ ? &*next_reader_ : reader_ ? &*reader_ : nullptr;
    // Going from 800 x 600 to 1024 x 768 makes a new reader here, while reader_ keeps the old
    // picture until a read of the new size succeeds. A remap at the same size reuses the reader.
    if (!current || current->width() != width_ || current->height() != height_) {
      auto reader = make_reader();
      if (!reader) return false;
      next_reader_ = std::move(*reader);
    }
    dirty_ = true;
    return true;
  }

  base::PlatformResult<std::optional<BgraImage>> poll_frame(XErrorTrap& trap) {
    // Events come first because they decide the checks that follow: visibility, the pixmap and the
    // dirty flag.
    drain_x_events(connection_, [this](const XEvent& e) { handle(e); });
    if (connection_.lost()) return std::nullopt;
    if (!viewable_) return std::nullopt;  // the last picture is what gets encoded meanwhile
    if (restart_.broken()) {
      if (!restart_.try_attempt(base::monotonic_now())) return std::nullopt;
      // The pixmap may be the reason for the failure, so a retry names it afresh before reading.
      needs_pixmap_ = true;
    }
    if (needs_pixmap_) {
      if (!name_pixmap(trap)) {
        restart_.mark_broken(base::monotonic_now());
        return std::nullopt;
      }
      needs_pixmap_ = false;
      restart_.mark_restored();
    }
    if (!damage_) dirty_ = true;
    if (dirty_) return read_window(trap);
    return redraw_cursor();
  }

  base::PlatformResult<std::optional<BgraImage>> read_window(XErrorTrap& trap) {
    // One of the two exists by now: poll_frame gets here after name_pixmap has succeeded at least
    // once, and that leaves a reader behind.
    XImageReader& target = next_reader_ ? *next_reader_ : *reader_;
    trap.clear();
    // A named pixmap includes the window's border, so with a border of 2 the picture starts at (2,
    // 2).
    const auto read = target.read(pixmap_, border_, border_);
    if (!read || trap.seen()) {
      // Resized or gone between our requests: name the pixmap again later.
      trap.clear();
      restart_.mark_broken(base::monotonic_now());
      return std::nullopt;
    }
    if (next_reader_) {
      // Swapped in after a good read, so canvas() and image() below work on the new pixels.
      reader_ = std::move(next_reader_);
      next_reader_.reset();
    }
    dirty_ = false;
    // The read has overwritten the cursor drawn earlier, so it is drawn anew; redraw_cursor
    // instead moves it over unchanged window pixels.
    drawn_cursor_.draw_fresh(canvas(), cursor_.image(),
                             cursor_.placement(window_, 0, 0, reader_->width(), reader_->height()));
    return reader_->image();
  }

  base::PlatformResult<std::optional<BgraImage>> redraw_cursor() {
    if (!reader_ || !reader_->image().pixels) return std::nullopt;
    // When the cursor needs no new drawing, nothing is returned and the caller keeps its last
    // picture.
    if (!drawn_cursor_.move(canvas(), cursor_.image(),
                            cursor_.placement(window_, 0, 0, reader_->width(), reader_->height())))
      return std::nullopt;
    return reader_->image();
  }

  BgraCanvas canvas() {
    const BgraImage image = reader_->image();
    return BgraCanvas{reader_->pixels(), image.width, image.height, image.stride};
  }

  // Declared first and so destroyed last; the cursor source and the readers are created from it.
  XConnection connection_;
  Window window_;
  Visual* visual_ = nullptr;
  int depth_ = 24;
  int border_ = 0;
  uint32_t width_ = 1;
  uint32_t height_ = 1;
  bool viewable_ = false;
  bool needs_pixmap_ = false;
  bool gone_ = false;
  bool shared_ = true;
  XCursorSource cursor_;
  Pixmap pixmap_ = 0;
  std::optional<XImageReader> reader_;
  std::optional<XImageReader> next_reader_;
  Damage damage_ = 0;
  int damage_event_ = 0;
  bool dirty_ = true;
  CaptureRestart restart_;
  DrawnCursor drawn_cursor_;
};

}  // namespace

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_window_capture(int64_t window_id) {
  sources::DisplayPtr display = sources::open_display();
  if (!display) return std::unexpected(x11_failure("cannot open the X display"));
  Display* d = display.get();
  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  // Naming a window's pixmap, which name_pixmap depends on, arrived with version 0.2.
  if (!XCompositeQueryExtension(d, &event_base, &error_base) ||
      !XCompositeQueryVersion(d, &major, &minor) || (major == 0 && minor < 2)) {
    return std::unexpected(x11_failure("XComposite 0.2 not offered"));
  }
  // X resource ids have 29 bits; a larger handle would name some other window.
  if (window_id <= 0 || window_id > 0x1fffffff)
    return std::unexpected(x11_failure("window not found"));
  auto capture =
      std::make_unique<WindowCaptureX11>(std::move(display), static_cast<Window>(window_id));
  // A failed start drops the capture, whose destructor undoes what had been set up.
  if (auto started = capture->start(); !started) return std::unexpected(started.error());
  return capture;
}

}  // namespace sorvan::video
