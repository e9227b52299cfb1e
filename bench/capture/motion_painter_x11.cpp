// Keeps a display busy for the capture comparison: a full-screen window with a fixed backdrop
// and a block that moves and changes colour every 1/60 s, until it is killed.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "motion_painter: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0x202830);
  XMapWindow(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  for (int band = 0; band < 16; ++band) {
    XSetForeground(display, gc, static_cast<unsigned long>(band * 0x0f0a05));
    XFillRectangle(display, window, gc, 0, band * height / 16, static_cast<unsigned>(width),
                   static_cast<unsigned>(height / 16 + 1));
  }
  const int block = 400;
  int x = 0;
  int previous = 0;
  auto next = std::chrono::steady_clock::now();
  for (unsigned long frame = 0;; ++frame) {
    XSetForeground(display, gc, static_cast<unsigned long>((previous / 40) * 0x0f0a05));
    XFillRectangle(display, window, gc, previous, height / 2 - block / 2, block, block);
    x = static_cast<int>((frame * 12) % static_cast<unsigned long>(width - block));
    XSetForeground(display, gc, (frame * 0x030507) & 0xffffff);
    XFillRectangle(display, window, gc, x, height / 2 - block / 2, block, block);
    previous = x;
    XSync(display, False);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
}
