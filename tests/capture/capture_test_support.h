#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "capture/pattern_window_x11.h"
#include "video/capture_backend.h"

namespace sorvan::capture_testing {

inline Rgb pixel_at(const video::BgraImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels + image.stride * y + size_t{x} * 4;
  return Rgb{p[2], p[1], p[0]};
}

inline bool same(Rgb a, Rgb b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

inline std::string describe(Rgb c) {
  // Formatted in one piece: the chain of `"(" + std::to_string(...)` trips g++ 12's -Wrestrict
  // false positive inside libstdc++ at -O3.
  return fmt::format("({}, {}, {})", c.r, c.g, c.b);
}

// The cells of the grid whose centre is not the expected colour in a picture holding the grid's
// window of width × height at (left, top); empty when the whole grid is there.
inline std::string grid_mismatches(const video::BgraImage& image, int left, int top, int width,
                                   int height) {
  std::string out;
  for (int row = 0; row < kCells; ++row) {
    for (int column = 0; column < kCells; ++column) {
      const int x = left + (2 * column + 1) * width / (2 * kCells);
      const int y = top + (2 * row + 1) * height / (2 * kCells);
      if (x < 0 || y < 0 || x >= static_cast<int>(image.width) ||
          y >= static_cast<int>(image.height)) {
        out += " cell " + std::to_string(column) + "," + std::to_string(row) + " outside;";
        continue;
      }
      const Rgb got = pixel_at(image, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
      if (!same(got, cell_colour(column, row))) {
        out += " cell " + std::to_string(column) + "," + std::to_string(row) + " " + describe(got) +
               " not " + describe(cell_colour(column, row)) + ";";
      }
    }
  }
  return out;
}

// Asks for pictures until one satisfies `wanted` or `limit` passes; the last picture seen.
template <typename Wanted>
std::optional<video::BgraImage> acquire_until(video::CaptureBackend& capture, Wanted&& wanted,
                                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = capture.acquire(20);
    if (frame && *frame && wanted(**frame)) return **frame;
    if (!frame || !*frame) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// Counts the new pictures handed out during `span`, polled every frame slot of 60 fps.
inline int count_new_frames(video::CaptureBackend& capture, std::chrono::milliseconds span) {
  int frames = 0;
  const auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline) {
    auto frame = capture.acquire(0);
    if (frame && *frame) ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  return frames;
}

}  // namespace sorvan::capture_testing
