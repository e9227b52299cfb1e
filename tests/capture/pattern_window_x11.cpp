/*
 * Draws and moves the windows that the capture tests look at, over one Xlib connection held for
 * the object's lifetime. Colours come from a fixed table of cells, which the checking code also
 * uses as the expected values. Methods that change something end with XSync, so the server has
 * handled the request when they return and a following capture can see it. connected() must be
 * true before anything is drawn.
 */
#include "capture/pattern_window_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sorvan::capture_testing {
namespace {

unsigned long pixel_of(Rgb c) {
  // Packs red, green and blue as 0xRRGGBB, which fits a true-colour visual with 8 bits per
  // channel: (230, 30, 30) becomes 0xe61e1e.
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

}  // namespace

Rgb cell_colour(int column, int row) {
  static constexpr std::array<Rgb, kCells * kCells> colours{{
      {230, 30, 30},
      {30, 200, 40},
      {40, 60, 230},
      {240, 220, 30},
      {230, 40, 210},
      {30, 210, 220},
      {250, 250, 250},
      {20, 20, 20},
      {240, 140, 20},
      {120, 40, 200},
      {40, 130, 60},
      {150, 150, 150},
      {120, 70, 30},
      {250, 160, 180},
      {20, 40, 110},
      {170, 230, 120},
  }};
  // The table is stored row by row, so column 1 in row 2 is entry 9, (120, 40, 200). Column and
  // row must both be from 0 to kCells - 1, as nothing is checked here.
  return colours[static_cast<size_t>(row * kCells + column)];
}

PatternWindows::PatternWindows(const std::string& display)
    : display_(XOpenDisplay(display.c_str())) {}

PatternWindows::~PatternWindows() {
  if (display_) XCloseDisplay(display_);
}

XWindowId PatternWindows::create(int x, int y, int width, int height) {
  const Window root = DefaultRootWindow(display_);
  XSetWindowAttributes attrs{};
  attrs.background_pixmap = None;  // keeps the server from clearing what was painted
  attrs.override_redirect = False;
  const Window w = XCreateWindow(display_, root, x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixmap, &attrs);
  XMapWindow(display_, w);
  // The window must be mapped before it is painted, since drawing to an unmapped window has no
  // effect.
  XSync(display_, False);
  paint(w, width, height);
  return w;
}

void PatternWindows::paint(XWindowId window, int width, int height) {
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      // Both edges come from the full size, so neighbouring cells share an edge and rounding
      // leaves no gap. A width of 250 gives the edges 0, 62, 125, 187 and 250.
      const int x0 = column * width / kCells;
      const int y0 = row * height / kCells;
      const int x1 = (column + 1) * width / kCells;
      const int y1 = (row + 1) * height / kCells;
      fill(window, x0, y0, x1 - x0, y1 - y0, cell_colour(column, row));
    }
  }
  XSync(display_, False);
}

void PatternWindows::fill(XWindowId window, int x, int y, int width, int height, Rgb colour) {
  const GC gc = XCreateGC(display_, window, 0, nullptr);
  XSetForeground(display_, gc, pixel_of(colour));
  XFillRectangle(display_, window, gc, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(display_, gc);
  // Waits for the server but keeps queued events, as the False argument asks.
  XSync(display_, False);
}

void PatternWindows::move(XWindowId window, int x, int y) {
  XMoveWindow(display_, window, x, y);
  XSync(display_, False);
}

void PatternWindows::resize(XWindowId window, int width, int height) {
  XResizeWindow(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(display_, False);
  // The cells scale with the window, so the old painting would no longer match the grid at the new
  // size.
  paint(window, width, height);
}

void PatternWindows::unmap(XWindowId window) {
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

void PatternWindows::map(XWindowId window) {
  XMapWindow(display_, window);
  XSync(display_, False);
}

void PatternWindows::destroy(XWindowId window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void PatternWindows::raise(XWindowId window) {
  XRaiseWindow(display_, window);
  XSync(display_, False);
}

void PatternWindows::warp_pointer(int root_x, int root_y) {
  // With None as the source window the move is unconditional, and the root as destination makes
  // the coordinates absolute.
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, root_x, root_y);
  XSync(display_, False);
}

void PatternWindows::fill_root(int x, int y, int width, int height, Rgb colour) {
  // A new graphics context clips drawing by child windows, so this colours only the bare root and
  // leaves mapped windows on top untouched.
  fill(DefaultRootWindow(display_), x, y, width, height, colour);
}

void PatternWindows::sync() {
  XSync(display_, False);
}

}  // namespace sorvan::capture_testing
