// A window with the test grid for end-to-end runs: `capture_pattern_window X Y WIDTH HEIGHT`
// opens it on $DISPLAY, prints its id, and paints it again every 250 ms until killed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "capture/pattern_window_x11.h"

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (argc != 5 || display == nullptr) {
    std::fprintf(stderr, "usage: DISPLAY=... capture_pattern_window X Y WIDTH HEIGHT\n");
    return 2;
  }
  const int x = std::atoi(argv[1]);
  const int y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]);
  const int height = std::atoi(argv[4]);
  sorvan::capture_testing::PatternWindows windows(display);
  if (!windows.connected()) return 1;
  windows.warp_pointer(0, 0);
  const auto window = windows.create(x, y, width, height);
  std::printf("%lu\n", window);
  std::fflush(stdout);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    windows.paint(window, width, height);
  }
}
