// Acts on a top-level window from another X client:
//   close    asks it to close the way a window manager's close button does (a WM_DELETE_WINDOW
//            client message; without a window manager nothing else sends one);
//   destroy  destroys it, as some window managers and tools do (XDestroyWindow on a window this
//            client did not create).
//   x_window_action close|destroy <window id>      (DISPLAY names the server)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
  const bool destroy = argc == 3 && std::strcmp(argv[1], "destroy") == 0;
  if (!close && !destroy) {
    std::fputs("usage: x_window_action close|destroy <window id>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "not a window id: %s\n", argv[2]);
    return 2;
  }
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr),
                                                                   &XCloseDisplay);
  if (!display) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  if (destroy) {
    XDestroyWindow(display.get(), window);
  } else {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display.get(), window, False, NoEventMask, &event) == 0) return 1;
  }
  XSync(display.get(), False);
  return 0;
}
