/*
 * Draws the test pictures in two stages. The constructor does the costly work once: it paints a
 * page, and for the video scene a noise texture, from a generator seeded by the scene. Rendering a
 * frame then copies a screen-sized part of the page and draws over the copy whatever moves or
 * stays fixed on screen. The page and texture are not changed by rendering, which is why a frame
 * depends on its index alone.
 */
#include "screen_sequences.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sorvan::bench {
namespace {

// A fixed pseudo-random generator, so the pictures never depend on the library's.
struct Lcg {
  // The multiplication wraps modulo 2^32 by design. The low bits of such a generator repeat after
  // very few steps, so next() drops the lowest eight and yields 24-bit values.
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
  // Needs n above zero; the result is 0 to n - 1.
  uint32_t below(uint32_t n) { return next() % n; }
};

constexpr uint8_t kWhite = 235;
constexpr uint8_t kInk = 30;
constexpr uint8_t kNeutral = 128;

// Paints a rectangle in both planes, with stride serving as the picture width too. The right and
// bottom edges are clipped, but x0 must not lie beyond the stride, or the unsigned width would
// wrap.
void fill_rect(std::vector<uint8_t>& y, std::vector<uint8_t>& uv, uint32_t stride, uint32_t x0,
               uint32_t y0, uint32_t w, uint32_t h, uint8_t luma, uint8_t cb, uint8_t cr,
               uint32_t rows) {
  const uint32_t x1 = std::min(x0 + w, stride);
  const uint32_t y1 = std::min(y0 + h, rows);
  for (uint32_t r = y0; r < y1; ++r) std::memset(&y[size_t{r} * stride + x0], luma, x1 - x0);
  // One Cb Cr pair covers 2 × 2 pixels, so the edges are halved and rounded down: columns 481 to
  // 560 colour pairs 240 to 279, which sit over pixels 480 to 559.
  for (uint32_t r = y0 / 2; r < y1 / 2; ++r) {
    for (uint32_t c = x0 / 2; c < x1 / 2; ++c) {
      uv[size_t{r} * stride + 2 * c] = cb;
      uv[size_t{r} * stride + 2 * c + 1] = cr;
    }
  }
}

// Lines of word-shaped glyph runs: thin strokes at pixel boundaries like rendered text.
void draw_text_lines(std::vector<uint8_t>& y, uint32_t stride, uint32_t x0, uint32_t x1,
                     uint32_t y0, uint32_t y1, uint32_t line_height, Lcg& rng) {
  // A glyph reaches down to row 13 of its line, so line_height must be at least 14 to stay above
  // y1. Each line gets its own indent and may stop up to a third of the width early, which leaves
  // a ragged right edge.
  for (uint32_t base = y0; base + line_height <= y1; base += line_height) {
    uint32_t x = x0 + rng.below(16);
    const uint32_t end = x1 - rng.below((x1 - x0) / 3 + 1);
    while (x + 40 < end) {
      const uint32_t letters = 2 + rng.below(9);
      for (uint32_t l = 0; l < letters && x + 9 < end; ++l) {
        // One draw decides the whole glyph: the two lowest bits make one in four tall, and the
        // next six switch the strokes on or off.
        const uint32_t shape = rng.next();
        const uint32_t tall = (shape & 3) == 0 ? 4 : 0;  // ascenders
        for (uint32_t r = 3 - std::min<uint32_t>(3, tall); r < 12; ++r) {
          for (uint32_t c = 0; c < 7; ++c) {
            const bool stem = (c == 0 && (shape & 4)) || (c == 6 && (shape & 8));
            const bool bar =
                (r == 3 && (shape & 16)) || (r == 7 && (shape & 32)) || (r == 11 && (shape & 64));
            // Runs from the top left to the bottom right of the cell: row 0 gives column 0, row 11
            // gives 77 / 12 = 6.
            const bool diag = (shape & 128) && c == (r * 7) / 12;
            if (stem || bar || diag) {
              // Antialiased edge: a grey column either side of the stroke.
              uint8_t& p = y[size_t{base + r + tall / 2} * stride + x + c];
              p = kInk;
              if (c + 1 < 7) {
                uint8_t& q = y[size_t{base + r + tall / 2} * stride + x + c + 1];
                // Taking the minimum can only darken. If the next column belongs to a stroke as
                // well, its own turn replaces the grey with ink.
                q = std::min<uint8_t>(q, 140);
              }
            }
          }
        }
        x += 9;
      }
      x += 6 + rng.below(4);
    }
  }
}

void desktop(std::vector<uint8_t>& y, std::vector<uint8_t>& uv, uint32_t width, uint32_t height,
             Lcg& rng) {
  // Wallpaper: a soft diagonal gradient.
  for (uint32_t r = 0; r < height; ++r) {
    for (uint32_t c = 0; c < width; ++c) {
      // The quotient stays below 60, so luma runs from 60 to 119 at any size.
      y[size_t{r} * width + c] = static_cast<uint8_t>(60 + (r + c) * 60 / (width + height));
    }
  }
  for (uint32_t r = 0; r < height / 2; ++r) {
    for (uint32_t c = 0; c < width / 2; ++c) {
      uv[size_t{r} * width + 2 * c] = static_cast<uint8_t>(150 - c * 20 / width);
      uv[size_t{r} * width + 2 * c + 1] = static_cast<uint8_t>(110 + r * 20 / height);
    }
  }
  // Panel and icons.
  fill_rect(y, uv, width, 0, height - 40, width, 40, 50, 135, 125, height);
  for (uint32_t i = 0; i < 8; ++i) {
    fill_rect(y, uv, width, 30, 30 + i * 100, 64, 64, static_cast<uint8_t>(80 + rng.below(120)),
              static_cast<uint8_t>(90 + rng.below(80)), static_cast<uint8_t>(90 + rng.below(80)),
              height);
  }
}

}  // namespace

std::string_view scene_name(ScreenScene scene) {
  switch (scene) {
    case ScreenScene::scrolling_text:
      return "scrolling-text";
    case ScreenScene::video_window:
      return "video-window";
    case ScreenScene::pointer_on_desktop:
      return "pointer";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

// Odd sizes are rounded down to even ones, since chroma has half the rows and columns. The page
// layouts use fixed coordinates meant for a 1920 × 1080 picture.
ScreenSequence::ScreenSequence(ScreenScene scene, uint32_t width, uint32_t height, uint32_t frames)
    : scene_(scene), width_(width & ~1u), height_(height & ~1u) {
  Lcg rng{0x5EED0000u + static_cast<uint32_t>(scene)};
  // Scrolling moves 6 pixels a frame (360 px/s, a brisk wheel scroll).
  page_height_ = scene == ScreenScene::scrolling_text ? height_ + 6 * frames + 2 : height_;
  // For 120 scrolling frames the page has 1080 + 720 + 2 = 1802 rows. The last frame starts at row
  // 6 × 119 = 714 and ends before row 1794, so the copy stays inside the page.
  page_y_.assign(size_t{width_} * page_height_, kWhite);
  page_uv_.assign(size_t{width_} * (page_height_ / 2), kNeutral);
  if (scene == ScreenScene::scrolling_text) {
    // A document with a sidebar; toolbar and status bar are drawn per frame (they stay put).
    fill_rect(page_y_, page_uv_, width_, 0, 0, 280, page_height_, 225, 132, 126, page_height_);
    // Both text columns draw from the same generator, so swapping these calls changes the picture.
    draw_text_lines(page_y_, width_, 300, width_ - 40, 20, page_height_, 22, rng);
    draw_text_lines(page_y_, width_, 12, 270, 20, page_height_, 30, rng);
    for (uint32_t r = 400; r + 300 < page_height_; r += 900) {  // figures in the text
      fill_rect(page_y_, page_uv_, width_, 700, r, 500, 240, 120, 170, 90, page_height_);
    }
  } else {
    desktop(page_y_, page_uv_, width_, height_, rng);
    if (scene == ScreenScene::pointer_on_desktop) {
      // Painted over the desktop, then the title bar over the window, then the text below the bar;
      // the order decides what stays visible.
      fill_rect(page_y_, page_uv_, width_, 400, 120, 1100, 760, kWhite, kNeutral, kNeutral,
                height_);
      fill_rect(page_y_, page_uv_, width_, 400, 120, 1100, 36, 70, 140, 120, height_);
      draw_text_lines(page_y_, width_, 420, 1480, 170, 860, 22, rng);
    }
  }
  if (scene == ScreenScene::video_window) {
    // Value noise, smoothed twice: texture like a natural picture, not like a test card.
    texture_size_ = 1024;
    // The size has to be a power of two: masking with size - 1 wraps coordinates, so row -2 reads
    // row 1022 and the texture tiles without a seam.
    std::vector<uint8_t> raw(size_t{texture_size_} * texture_size_);
    for (auto& v : raw) v = static_cast<uint8_t>(rng.below(256));
    texture_.assign(raw.size(), 0);
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t r = 0; r < texture_size_; ++r) {
        for (uint32_t c = 0; c < texture_size_; ++c) {
          uint32_t sum = 0;
          for (int dr = -2; dr <= 2; ++dr) {
            for (int dc = -2; dc <= 2; ++dc) {
              sum += raw[((r + dr) & (texture_size_ - 1)) * texture_size_ +
                         ((c + dc) & (texture_size_ - 1))];
            }
          }
          texture_[size_t{r} * texture_size_ + c] = static_cast<uint8_t>(sum / 25);
        }
      }
      // The second pass reads the finished first one; blurring in place would mix old and new
      // samples.
      raw = texture_;
    }
    // Stretch the contrast that smoothing took away.
    for (auto& v : texture_) v = static_cast<uint8_t>(std::clamp((v - 128) * 5 + 128, 16, 235));
  }
}

// For the scrolling scene the index must be below the frame count given to the constructor, as the
// page is only that tall. A frame object that is passed in again keeps its buffers.
void ScreenSequence::render(uint32_t index, Nv12Frame& out) const {
  out.width = width_;
  out.height = height_;
  out.y.resize(size_t{width_} * height_);
  out.uv.resize(size_t{width_} * (height_ / 2));
  // The step is even, so the chroma moves by exactly 3 of its rows a frame and stays aligned with
  // the luma.
  const uint32_t offset = scene_ == ScreenScene::scrolling_text ? 6 * index : 0;
  std::memcpy(out.y.data(), &page_y_[size_t{offset} * width_], out.y.size());
  std::memcpy(out.uv.data(), &page_uv_[size_t{offset / 2} * width_], out.uv.size());
  if (scene_ == ScreenScene::scrolling_text) {
    fill_rect(out.y, out.uv, width_, 0, 0, width_, 60, 200, 140, 122, height_);
    fill_rect(out.y, out.uv, width_, 0, height_ - 28, width_, 28, 90, 128, 128, height_);
  } else if (scene_ == ScreenScene::video_window) {
    // A 960 × 540 player: the picture pans and drifts in brightness, a ball crosses it.
    const uint32_t wx = 480, wy = 220, ww = 960, wh = 540;
    // On top of the steady pan the picture jumps 5 rows every 30 frames: py is 58 at frame 29 and
    // 65 at frame 30.
    const uint32_t px = 3 * index, py = 2 * index + (index / 30) * 5;
    const int light = static_cast<int>(12 * std::sin(index * 0.05));
    const uint32_t mask = texture_size_ - 1;
    for (uint32_t r = 0; r < wh; ++r) {
      uint8_t* row = &out.y[size_t{wy + r} * width_ + wx];
      const uint8_t* src = &texture_[((r + py) & mask) * texture_size_];
      for (uint32_t c = 0; c < ww; ++c) {
        row[c] = static_cast<uint8_t>(std::clamp(src[(c + px) & mask] + light, 16, 235));
      }
    }
    // Chroma reads the same texture at other offsets, so colour does not simply follow brightness.
    // Stepping by 2 makes it pan with the luma. The divisions keep it muted: Cb is 110 to 137, Cr
    // 117 to 139.
    for (uint32_t r = 0; r < wh / 2; ++r) {
      uint8_t* row = &out.uv[size_t{wy / 2 + r} * width_ + wx];
      const uint8_t* src = &texture_[((2 * r + py + 300) & mask) * texture_size_];
      for (uint32_t c = 0; c < ww / 2; ++c) {
        row[2 * c] = static_cast<uint8_t>(108 + src[(2 * c + px) & mask] / 8);
        row[2 * c + 1] = static_cast<uint8_t>(116 + src[(2 * c + px + 500) & mask] / 10);
      }
    }
    // The remainders keep the ball inside the player: its left edge is at most 1359 and its top at
    // most 619, while the player ends at 1440 and 760.
    const uint32_t bx = wx + (index * 11) % (ww - 80), by = wy + 200 + (index * 7) % 200;
    fill_rect(out.y, out.uv, width_, bx, by, 80, 80, 220, 90, 200, height_);
  } else {
    // The pointer: an arrow on a Lissajous path, as a hand moves a mouse.
    const double t = index / 60.0;
    // The centre and swing keep the tip within 260 to 1660 across and 160 to 920 down. The arrow
    // is written without clipping, so it relies on this and on a full 1080p frame.
    const uint32_t cx = static_cast<uint32_t>(960 + 700 * std::sin(1.3 * t));
    const uint32_t cy = static_cast<uint32_t>(540 + 380 * std::sin(2.1 * t + 0.5));
    for (uint32_t r = 0; r < 22; ++r) {
      // Each row is r / 2 + 2 pixels wide with dark ends: row 4 has columns 0 to 3, of which 1 and
      // 2 are white. Only luma is written, so the arrow takes the tint beneath it.
      for (uint32_t c = 0; c <= r / 2 + 1 && c < 14; ++c) {
        const bool edge = c == 0 || c == r / 2 + 1 || r == 21;
        out.y[size_t{cy + r} * width_ + cx + c] = edge ? 16 : kWhite;
      }
    }
  }
}

}  // namespace sorvan::bench
