#include "video/x_error_trap_x11.h"

#include <fmt/core.h>

#include <atomic>
#include <mutex>

namespace sorvan::video {
namespace {

// Only Xlib's callback needs these: the innermost trap of this thread, and the handler to pass
// other errors on to.
thread_local XErrorTrap* innermost = nullptr;
std::atomic<XErrorHandler> chained{nullptr};
std::mutex install_mutex;

}  // namespace

int record_x_error(Display* display, XErrorEvent* event) {
  for (XErrorTrap* t = innermost; t != nullptr; t = t->outer_) {
    if (t->display_ != display) continue;
    if (!t->first_)
      t->first_ = XErrorRecord{event->error_code, event->request_code, event->minor_code};
    return 0;
  }
  // A handler that was installed after ours may pass errors back to us; never loop.
  thread_local bool passing_on = false;
  const XErrorHandler next = chained.load();
  if (next == nullptr || passing_on) return 0;
  passing_on = true;
  next(display, event);
  passing_on = false;
  return 0;
}

namespace {

void install_handler() {
  const std::lock_guard lock(install_mutex);
  const XErrorHandler previous = XSetErrorHandler(record_x_error);
  if (previous == record_x_error) return;
  // Setting null puts Xlib's default back and hands out what was there, which tells the
  // default (exits the process) apart from a handler worth chaining to.
  XSetErrorHandler(nullptr);
  const XErrorHandler xlib_default = XSetErrorHandler(record_x_error);
  chained.store(previous == xlib_default ? nullptr : previous);
}

}  // namespace

XErrorTrap::XErrorTrap(const XConnection& connection)
    : connection_(connection), display_(connection.get()), outer_(innermost) {
  install_handler();
  innermost = this;
}

namespace {

// A round trip is only needed while requests are out whose errors may still come back; after a
// reply every earlier request has been answered.
void sync_if_pending(const XConnection& connection) {
  Display* d = connection.get();
  if (!connection.lost() && NextRequest(d) - 1 != LastKnownRequestProcessed(d)) XSync(d, False);
}

}  // namespace

XErrorTrap::~XErrorTrap() {
  // Errors of requests made inside the trap must not reach the next handler.
  sync_if_pending(connection_);
  innermost = outer_;
}

std::optional<XErrorRecord> XErrorTrap::sync() {
  sync_if_pending(connection_);
  if (connection_.lost() && !first_) first_ = XErrorRecord{};
  return first_;
}

base::PlatformError x_error(Display* display, const XErrorRecord& record, std::string_view step) {
  if (record.error_code == 0)
    return base::PlatformError{"X11", std::nullopt, fmt::format("{}: X connection lost", step)};
  char text[128] = {};
  XGetErrorText(display, record.error_code, text, sizeof text - 1);
  return base::PlatformError{"X11", record.error_code,
                             fmt::format("{}: X error {} (request {}.{})", step, text,
                                         record.request_code, record.minor_code)};
}

}  // namespace sorvan::video
