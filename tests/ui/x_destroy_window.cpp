// Destroys a top-level window from another client, as some window managers and tools do:
// XDestroyWindow on a window that this client did not create.
//   x_destroy_window <window id>      (DISPLAY names the server)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: x_destroy_window <window id>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long window = std::strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != '\0' || window == 0) {
    std::fprintf(stderr, "not a window id: %s\n", argv[1]);
    return 2;
  }
  const std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr),
                                                                   &XCloseDisplay);
  if (!display) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  XDestroyWindow(display.get(), window);
  XSync(display.get(), False);
  return 0;
}
