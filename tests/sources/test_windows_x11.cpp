#include "sources/test_windows_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

namespace sorvan::sources::testing {

TestWindows::TestWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

TestWindows::~TestWindows() {
  if (display_) XCloseDisplay(display_);
}

unsigned long TestWindows::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

Window TestWindows::create(const WindowShape& shape) {
  const Window root = DefaultRootWindow(display_);
  const Window w = XCreateSimpleWindow(display_, root, 10, 10, shape.width, shape.height, 0, 0, 0);
  if (shape.net_wm_name) {
    XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(shape.net_wm_name->data()),
                    static_cast<int>(shape.net_wm_name->size()));
  }
  if (shape.wm_name) {
    XChangeProperty(display_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(shape.wm_name->data()),
                    static_cast<int>(shape.wm_name->size()));
  }
  if (shape.pid) {
    const long pid = *shape.pid;
    XChangeProperty(display_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (shape.type) {
    const long type = static_cast<long>(atom(shape.type->c_str()));
    XChangeProperty(display_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  if (shape.hidden) {
    const long hidden = static_cast<long>(atom("_NET_WM_STATE_HIDDEN"));
    XChangeProperty(display_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hidden), 1);
  }
  if (shape.iconic) {
    const long state[2] = {IconicState, static_cast<long>(None)};
    const Atom wm_state = atom("WM_STATE");
    XChangeProperty(display_, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  }
  if (shape.mapped) XMapWindow(display_, w);
  return w;
}

void TestWindows::destroy(Window window) {
  XDestroyWindow(display_, window);
}

void TestWindows::pretend_window_manager() {
  const Window root = DefaultRootWindow(display_);
  const Window check = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
  const long id = static_cast<long>(check);
  for (const Window target : {root, check}) {
    XChangeProperty(display_, target, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&id), 1);
  }
}

void TestWindows::set_client_list(const std::vector<Window>& windows) {
  std::vector<long> ids(windows.begin(), windows.end());
  XChangeProperty(display_, DefaultRootWindow(display_), atom("_NET_CLIENT_LIST"), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(ids.data()),
                  static_cast<int>(ids.size()));
}

void TestWindows::iconify(Window window) {
  XIconifyWindow(display_, window, DefaultScreen(display_));
}

std::vector<Window> TestWindows::client_list() {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(display_, DefaultRootWindow(display_), atom("_NET_CLIENT_LIST"), 0, 4096,
                         False, XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    out.assign(ids, ids + count);
  }
  if (data) XFree(data);
  return out;
}

bool TestWindows::wait_for_window_manager(int timeout_ms) {
  const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
  return wait_until(
      [&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data);
        if (data) XFree(data);
        // The check window comes before the manager redirects the root's children; a window
        // mapped in between would never be managed.
        XWindowAttributes root{};
        XGetWindowAttributes(display_, DefaultRootWindow(display_), &root);
        return count == 1 && (root.all_event_masks & SubstructureRedirectMask) != 0;
      },
      timeout_ms);
}

void TestWindows::pause_ms(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

void TestWindows::sync() {
  XSync(display_, False);
}

std::map<std::string, int64_t> randr_output_ids(const std::string& display_name) {
  std::map<std::string, int64_t> ids;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return ids;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  for (int i = 0; res && i < res->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, res, res->outputs[i]);
    if (info) ids[std::string(info->name, info->nameLen)] = static_cast<int64_t>(res->outputs[i]);
    XRRFreeOutputInfo(info);
  }
  if (res) XRRFreeScreenResources(res);
  XCloseDisplay(display);
  return ids;
}

}  // namespace sorvan::sources::testing
