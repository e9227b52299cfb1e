#include "sources/test_windows_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace sorvan::sources::testing {

TestWindows::TestWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}

TestWindows::~TestWindows() {
  if (display_) XCloseDisplay(display_);
}

unsigned long TestWindows::atom(const char* name) {
  return XInternAtom(display_, name, False);
}

Window TestWindows::create(const WindowSpec& spec) {
  const Window root = DefaultRootWindow(display_);
  const Window w = XCreateSimpleWindow(display_, root, 10, 10, spec.width, spec.height, 0, 0, 0);
  if (spec.net_wm_name) {
    XChangeProperty(display_, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.net_wm_name->data()),
                    static_cast<int>(spec.net_wm_name->size()));
  }
  if (spec.wm_name) {
    XChangeProperty(display_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(spec.wm_name->data()),
                    static_cast<int>(spec.wm_name->size()));
  }
  if (spec.pid) {
    const long pid = *spec.pid;
    XChangeProperty(display_, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (spec.type) {
    const long type = static_cast<long>(atom(spec.type->c_str()));
    XChangeProperty(display_, w, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
  }
  if (spec.hidden) {
    const long hidden = static_cast<long>(atom("_NET_WM_STATE_HIDDEN"));
    XChangeProperty(display_, w, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&hidden), 1);
  }
  if (spec.iconic) {
    const long state[2] = {IconicState, static_cast<long>(None)};
    const Atom wm_state = atom("WM_STATE");
    XChangeProperty(display_, w, wm_state, wm_state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
  }
  if (spec.mapped) XMapWindow(display_, w);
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
