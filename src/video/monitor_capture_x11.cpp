// Monitor capture: the monitor's rectangle of the root window, read into one shared-memory image
// (or with plain GetImage where the server shares no memory with us) only when the server reports
// new drawing there, with the pointer drawn in.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "sources/capture_sources.h"
#include "sources/platform_sources_linux.h"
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

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The monitor's rectangle as the enumeration reports it, so both agree on what a monitor is.
std::optional<Rect> monitor_rect(int64_t output_id) {
  for (const sources::MonitorEntry& m : sources::list_monitors_x11()) {
    if (m.handle != output_id) continue;
    if (m.width <= 0 || m.height <= 0) return std::nullopt;
    return Rect{m.left, m.top, static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height)};
  }
  return std::nullopt;
}

bool intersects(const XRectangle& a, const Rect& b) {
  return a.x < b.x + static_cast<int64_t>(b.width) && b.x < a.x + static_cast<int64_t>(a.width) &&
         a.y < b.y + static_cast<int64_t>(b.height) && b.y < a.y + static_cast<int64_t>(a.height);
}

class MonitorCaptureX11 final : public CaptureBackend {
 public:
  MonitorCaptureX11(sources::DisplayPtr display, int64_t output, bool shared, Rect rect)
      : connection_(std::move(display)),
        root_(DefaultRootWindow(connection_.get())),
        output_(output),
        shared_(shared),
        rect_(rect),
        cursor_(connection_, root_) {}

  ~MonitorCaptureX11() override {
    Display* d = connection_.get();
    XErrorTrap trap(connection_);
    if (connection_.lost()) return;  // nothing can be undone on a dead connection
    if (damage_) XDamageDestroy(d, damage_);
    if (region_) XFixesDestroyRegion(d, region_);
    next_reader_.reset();
    reader_.reset();
  }

  base::PlatformResult<void> start() {
    Display* d = connection_.get();
    XErrorTrap trap(connection_);
    auto reader = make_reader(rect_);
    if (!reader) return std::unexpected(reader.error());
    reader_ = std::move(*reader);

    int error_base = 0;
    if (XDamageQueryExtension(d, &damage_event_, &error_base)) {
      damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
      region_ = XFixesCreateRegion(d, nullptr, 0);
    }
    if (XRRQueryExtension(d, &randr_event_, &error_base)) {
      XRRSelectInput(d, root_,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randr_event_ = -1;
    }
    if (const auto error = trap.sync()) {
      // Damage that cannot be tracked means reading every time.
      damage_ = 0;
      region_ = 0;
    }
    return {};
  }

  std::string_view backend_name() const override { return shared_ ? "XSHM" : "XGETIMAGE"; }
  uint32_t source_width() const override { return rect_.width; }
  uint32_t source_height() const override { return rect_.height; }

  base::PlatformResult<std::optional<BgraImage>> acquire(int timeout_ms) override {
    return acquire_x11_frame(connection_, restart_, timeout_ms,
                             [this](XErrorTrap& trap) { return poll_frame(trap); });
  }

 private:
  base::PlatformResult<XImageReader> make_reader(const Rect& r) {
    Display* d = connection_.get();
    const int screen = DefaultScreen(d);
    if (!shared_)
      return XImageReader::create_plain(connection_, DefaultVisual(d, screen), r.width, r.height);
    return XImageReader::create_shared(connection_, DefaultVisual(d, screen),
                                       DefaultDepth(d, screen), r.width, r.height);
  }

  void handle(const XEvent& event) {
    Display* d = connection_.get();
    if (damage_ && event.type == damage_event_ + XDamageNotify) {
      XDamageSubtract(d, damage_, None, region_);
      int count = 0;
      XRectangle* rects = XFixesFetchRegion(d, region_, &count);
      for (int i = 0; i < count && !dirty_; ++i) dirty_ = intersects(rects[i], rect_);
      if (rects) XFree(rects);
      return;
    }
    if (randr_event_ >= 0 && (event.type == randr_event_ + RRScreenChangeNotify ||
                              event.type == randr_event_ + RRNotify)) {
      XRRUpdateConfiguration(const_cast<XEvent*>(&event));
      layout_changed_ = true;
      return;
    }
    cursor_.handle_event(event);
  }

  // Sets the capture up again for the monitor's current rectangle; the old picture stays until a
  // picture of the new one has been read.
  bool restart() {
    const auto rect = monitor_rect(output_);
    if (!rect) return false;
    if (!reader_ || reader_->width() != rect->width || reader_->height() != rect->height) {
      auto reader = make_reader(*rect);
      if (!reader) return false;
      next_reader_ = std::move(*reader);
    }
    rect_ = *rect;
    dirty_ = true;
    restart_.mark_restored();
    return true;
  }

  base::PlatformResult<std::optional<BgraImage>> poll_frame(XErrorTrap& trap) {
    drain_x_events(connection_, [this](const XEvent& e) { handle(e); });
    if (connection_.lost()) return std::nullopt;
    if (std::exchange(layout_changed_, false) && !restart_.broken()) {
      // One change of the layout sends several events, and most leave this monitor as it was.
      const auto rect = monitor_rect(output_);
      if (!rect || rect->x != rect_.x || rect->y != rect_.y || rect->width != rect_.width ||
          rect->height != rect_.height) {
        restart_.mark_broken(base::monotonic_now());
      }
    }
    if (restart_.broken()) {
      if (!restart_.try_attempt(base::monotonic_now()) || !restart()) return std::nullopt;
    }
    if (!damage_) dirty_ = true;
    if (dirty_) return read_screen(trap);
    return redraw_cursor();
  }

  base::PlatformResult<std::optional<BgraImage>> read_screen(XErrorTrap& trap) {
    XImageReader& target = next_reader_ ? *next_reader_ : *reader_;
    trap.clear();
    const auto read = target.read(root_, rect_.x, rect_.y);
    if (!read || trap.seen()) {
      // The rectangle no longer fits the screen, or the server refused: set up again later.
      next_reader_.reset();
      restart_.mark_broken(base::monotonic_now());
      trap.clear();
      return std::nullopt;
    }
    if (next_reader_) {
      reader_ = std::move(next_reader_);
      next_reader_.reset();
    }
    dirty_ = false;
    drawn_cursor_.draw_fresh(canvas(), cursor_.image(),
                             cursor_.placement(root_, rect_.x, rect_.y, rect_.width, rect_.height));
    return reader_->image();
  }

  base::PlatformResult<std::optional<BgraImage>> redraw_cursor() {
    if (!reader_ || !reader_->image().pixels) return std::nullopt;
    if (!drawn_cursor_.move(canvas(), cursor_.image(),
                            cursor_.placement(root_, rect_.x, rect_.y, rect_.width, rect_.height)))
      return std::nullopt;
    return reader_->image();
  }

  BgraCanvas canvas() {
    const BgraImage image = reader_->image();
    return BgraCanvas{reader_->pixels(), image.width, image.height, image.stride};
  }

  XConnection connection_;
  Window root_;
  int64_t output_;
  bool shared_;
  Rect rect_;
  XCursorSource cursor_;
  std::optional<XImageReader> reader_;       // holds the last picture handed out
  std::optional<XImageReader> next_reader_;  // of a new size, until its first read
  Damage damage_ = 0;
  XserverRegion region_ = 0;
  int damage_event_ = 0;
  int randr_event_ = -1;
  bool dirty_ = true;
  bool layout_changed_ = false;
  CaptureRestart restart_;
  DrawnCursor drawn_cursor_;
};

base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor(int64_t output_id, bool shared) {
  sources::DisplayPtr display = sources::open_display();
  if (!display) return std::unexpected(x11_failure("cannot open the X display"));
  const auto rect = monitor_rect(output_id);
  if (!rect) return std::unexpected(x11_failure("monitor not found"));
  auto capture = std::make_unique<MonitorCaptureX11>(std::move(display), output_id, shared, *rect);
  if (auto started = capture->start(); !started) return std::unexpected(started.error());
  return capture;
}

}  // namespace

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture(int64_t output_id) {
  return open_monitor(output_id, true);
}

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture_without_shm(
    int64_t output_id) {
  return open_monitor(output_id, false);
}

}  // namespace sorvan::video
