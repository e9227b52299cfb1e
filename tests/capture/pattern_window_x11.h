#pragma once

// A plain X client for capture tests: a window painted with a known grid of colours, moved,
// resized, unmapped and closed on request, and the pointer put where a test wants it.

#include <array>
#include <cstdint>
#include <string>

struct _XDisplay;

namespace sorvan::capture_testing {

using XWindowId = unsigned long;

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// The grid: kCells × kCells cells of distinct, strongly different colours.
constexpr int kCells = 4;
Rgb cell_colour(int column, int row);

class PatternWindows {
 public:
  explicit PatternWindows(const std::string& display);
  ~PatternWindows();
  PatternWindows(const PatternWindows&) = delete;
  PatternWindows& operator=(const PatternWindows&) = delete;

  bool connected() const { return display_ != nullptr; }
  // A mapped window at (x, y) painted with the grid (or one colour when `solid` is set).
  XWindowId create(int x, int y, int width, int height);
  void paint(XWindowId window, int width, int height);
  void fill(XWindowId window, int x, int y, int width, int height, Rgb colour);
  void move(XWindowId window, int x, int y);
  // Resizes and paints the grid again at the new size.
  void resize(XWindowId window, int width, int height);
  void unmap(XWindowId window);
  void map(XWindowId window);
  void destroy(XWindowId window);
  void raise(XWindowId window);
  void warp_pointer(int root_x, int root_y);
  // Paints one colour straight onto the root window.
  void fill_root(int x, int y, int width, int height, Rgb colour);
  void sync();

 private:
  _XDisplay* display_ = nullptr;
};

}  // namespace sorvan::capture_testing
