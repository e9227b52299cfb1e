// Keeps a display busy for the capture comparison: a full-screen window with a fixed backdrop
// and a block that moves and changes colour every 1/60 s, until it is killed. With --scroll, a
// page of text scrolls by instead (4 pixels a frame), content that needs an encoder's rate.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A page twice the screen's height filled with lines of made-up words, copied onto the window
// one offset further each frame.
[[noreturn]] void scroll(Display* display, Window window, GC gc, int width, int height) {
  // The page is two screens high because a frame copies one full screen starting at an offset
  // below height, so the source rectangle ends inside the pixmap.
  const int page_height = 2 * height;
  const Pixmap page = XCreatePixmap(display, window, static_cast<unsigned>(width),
                                    static_cast<unsigned>(page_height),
                                    static_cast<unsigned>(DefaultDepth(display, 0)));
  // A new pixmap has undefined contents, so the whole page is filled before any text is drawn.
  XSetForeground(display, gc, 0xf8f8f4);
  XFillRectangle(display, page, gc, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(page_height));
  // The seed is fixed, so a given screen size gets the same page on each run. The shift keeps the
  // high bits, since the low bits of such a generator repeat after short periods.
  unsigned long seed = 12345;
  auto next_random = [&seed] {
    seed = seed * 6364136223846793005ul + 1442695040888963407ul;
    return static_cast<unsigned>(seed >> 33);
  };
  const unsigned long inks[] = {0x101010, 0x1030a0, 0x902020, 0x206020};
  for (int y = 14; y < page_height; y += 15) {
    for (int column = 0; column < 2; ++column) {
      std::string line;
      // The length is tested before a word is added, and a word with its space takes 3 to 10
      // characters, so a line ends up 70 to 79 characters long.
      while (line.size() < 70) {
        const unsigned letters = 2 + next_random() % 8;
        for (unsigned i = 0; i < letters; ++i) line += static_cast<char>('a' + next_random() % 26);
        line += ' ';
      }
      XSetForeground(display, gc, inks[next_random() % 4]);
      XDrawString(display, page, gc, 20 + column * width / 2, y, line.c_str(),
                  static_cast<int>(line.size()));
    }
  }
  auto next = std::chrono::steady_clock::now();
  for (unsigned long frame = 0;; ++frame) {
    // At height 1080, frame 269 copies from row 1076 and frame 270 starts again at row 0. The text
    // jumps there, as the two halves of the page differ.
    const int offset = static_cast<int>((frame * 4) % static_cast<unsigned long>(height));
    XCopyArea(display, page, window, gc, 0, offset, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
    // Waiting for the server to work through the requests keeps frames from piling up in its
    // queue.
    XSync(display, False);
    // The deadline advances by a fixed step, not from the current time, so small delays do not add
    // up. After a late frame the sleep returns at once until the schedule is met again.
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool scrolling = argc > 1 && std::strcmp(argv[1], "--scroll") == 0;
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
  // scroll does not return, so everything below belongs to the moving block alone.
  if (scrolling) scroll(display, window, gc, width, height);
  for (int band = 0; band < 16; ++band) {
    XSetForeground(display, gc, static_cast<unsigned long>(band * 0x0f0a05));
    // The extra row closes gaps left by integer division: at height 1080, band 1 starts at 67 and
    // is 68 rows high, reaching band 2 at 135.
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
    // The block stays within the right edge: at width 1920 the range is 1520, so frame 126 gives
    // 1512 and frame 127 wraps to 4.
    x = static_cast<int>((frame * 12) % static_cast<unsigned long>(width - block));
    XSetForeground(display, gc, (frame * 0x030507) & 0xffffff);
    XFillRectangle(display, window, gc, x, height / 2 - block / 2, block, block);
    previous = x;
    XSync(display, False);
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
}
