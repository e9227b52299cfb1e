/*
 * Checks the conversion of BGRA pictures to NV12 against a BT.709 formula in double precision, and
 * the row kernels against their one-pixel-at-a-time form. Most converter tests build a picture
 * from a colour function, create a converter for a source and an output size, convert, and compare
 * samples through the strides of the result. Unscaled pictures are compared sample by sample,
 * scaled ones with values worked out from where each output pixel's centre falls in the source.
 * The kernel tests call the row functions directly, so a difference there points at the arithmetic
 * and not at surfaces or sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "video/nv12_converter.h"
#include "video/nv12_kernels.h"

namespace sorvan::video {
namespace {

struct Rgb {
  uint8_t r, g, b;
};

// BT.709 from full-range RGB to limited-range YCbCr, in double precision.
struct Ycc {
  double y, cb, cr;
};
// The divisors are 2 × (1 − 0.0722) and 2 × (1 − 0.2126), which bring both colour differences to
// ±127.5 before the scaling to ±112. Pure red: luma is 54.2, so Y = 16 + 46.6 = 62.6, Cb = 128 −
// 25.7 = 102.3 and Cr = 128 + 112 = 240. The results stay unrounded, which is why comparisons need
// a tolerance.
Ycc reference(double r, double g, double b) {
  const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * luma / 255, 128 + 224 * (b - luma) / 1.8556 / 255,
          128 + 224 * (r - luma) / 1.5748 / 255};
}

// `image` points into `bytes`. Moving a Picture keeps that pointer good because the vector hands
// over its buffer; a copy's `image` would still point at the original's bytes.
struct Picture {
  std::vector<uint8_t> bytes;
  BgraImage image;
};

Picture make_picture(uint32_t w, uint32_t h, size_t padding, auto&& colour) {
  Picture p;
  // `padding` is in bytes. Every row ends with that many bytes of 0xEE, so code that takes the
  // stride to be width × 4 reads them as pixels and drifts further with each row. At 98 pixels and
  // 12 bytes of padding the stride is 404, not 392.
  const size_t stride = size_t{w} * 4 + padding;
  p.bytes.assign(stride * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      uint8_t* px = p.bytes.data() + stride * y + size_t{x} * 4;
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 255;
    }
  }
  p.image = BgraImage{p.bytes.data(), w, h, stride, {}};
  return p;
}

// Every output sample against the reference of its pixel (luma) or its 2 × 2 block (chroma).
void expect_matches_reference(const Nv12Image& out, const Picture& in) {
  // Uses output coordinates directly in the source, so this check fits only conversions without
  // scaling.
  const auto rgb = [&](uint32_t x, uint32_t y) {
    const uint8_t* px = in.image.pixels + in.image.stride * y + size_t{x} * 4;
    return Rgb{px[2], px[1], px[0]};
  };
  for (uint32_t y = 0; y < out.height; ++y) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const Rgb c = rgb(x, y);
      const double want = reference(c.r, c.g, c.b).y;
      ASSERT_LE(std::abs(out.y[out.y_stride * y + x] - want), 1.0)
          << "Y at " << x << "," << y << " rgb " << int(c.r) << " " << int(c.g) << " " << int(c.b);
    }
  }
  for (uint32_t y = 0; y < out.height / 2; ++y) {
    for (uint32_t x = 0; x < out.width / 2; ++x) {
      // The four pixels are averaged as RGB and then converted. The formula is linear, so
      // averaging four converted chroma values would give the same result.
      double r = 0, g = 0, b = 0;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const Rgb c = rgb(2 * x + dx, 2 * y + dy);
          r += c.r / 4.0;
          g += c.g / 4.0;
          b += c.b / 4.0;
        }
      }
      const Ycc want = reference(r, g, b);
      // Cb and Cr alternate in one plane: the pair for block x lies at bytes 2x and 2x + 1, and
      // each chroma row serves two luma rows.
      ASSERT_LE(std::abs(out.uv[out.uv_stride * y + 2 * x] - want.cb), 1.0)
          << "Cb at " << x << "," << y;
      ASSERT_LE(std::abs(out.uv[out.uv_stride * y + 2 * x + 1] - want.cr), 1.0)
          << "Cr at " << x << "," << y;
    }
  }
}

struct ColourCase {
  const char* name;
  Rgb colour;
  uint8_t y, cb, cr;
};

class SolidColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(SolidColour, ConvertsToBt709LimitedRange) {
  const ColourCase& c = GetParam();
  // 34 pixels wide: two vector steps and a plain tail.
  const Picture in = make_picture(34, 4, 0, [&](uint32_t, uint32_t) { return c.colour; });
  auto conv = create_nv12_converter(34, 4, 34, 4, 60);
  ASSERT_TRUE(conv);
  auto out = convert_to_nv12(*conv, in.image);
  ASSERT_TRUE(out);
  const Ycc want = reference(c.colour.r, c.colour.g, c.colour.b);
  // The table's own numbers are checked against the formula first, so a mistyped expectation is
  // told apart from a wrong conversion. The samples after that must match the table exactly, which
  // also demands that vector steps and tail agree.
  EXPECT_NEAR(c.y, want.y, 1.0) << c.name;
  EXPECT_NEAR(c.cb, want.cb, 1.0) << c.name;
  EXPECT_NEAR(c.cr, want.cr, 1.0) << c.name;
  for (uint32_t x = 0; x < 34; ++x) EXPECT_EQ(out->y[x], c.y) << c.name << " x " << x;
  for (uint32_t x = 0; x < 17; ++x) {
    EXPECT_EQ(out->uv[2 * x], c.cb) << c.name << " x " << x;
    EXPECT_EQ(out->uv[2 * x + 1], c.cr) << c.name << " x " << x;
  }
}

// GoogleTest puts the returned name into the test's name, so it must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Colours, SolidColour,
                         ::testing::Values(ColourCase{"black", {0, 0, 0}, 16, 128, 128},
                                           ColourCase{"white", {255, 255, 255}, 235, 128, 128},
                                           ColourCase{"grey", {128, 128, 128}, 126, 128, 128},
                                           ColourCase{"red", {255, 0, 0}, 63, 102, 240},
                                           ColourCase{"green", {0, 255, 0}, 173, 42, 26},
                                           ColourCase{"blue", {0, 0, 255}, 32, 240, 118},
                                           ColourCase{"yellow", {255, 255, 0}, 219, 16, 138},
                                           ColourCase{"cyan", {0, 255, 255}, 188, 154, 16},
                                           ColourCase{"magenta", {255, 0, 255}, 78, 214, 230}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Nv12Converter, RampsAndNoiseMatchTheReference) {
  struct Case {
    const char* name;
    uint32_t w, h;
    Rgb (*colour)(uint32_t, uint32_t);
  };
  // The 256-pixel ramps take a channel through each 8-bit value once. The noise is 98 wide, six
  // steps of 16 and a tail of 2, and its neighbouring pixels differ strongly, so a chroma block
  // built from the wrong four pixels shows.
  const Case cases[] = {
      {"grey ramp", 256, 4,
       [](uint32_t x, uint32_t) {
         return Rgb{uint8_t(x), uint8_t(x), uint8_t(x)};
       }},
      {"red ramp", 256, 2,
       [](uint32_t x, uint32_t) {
         return Rgb{uint8_t(x), 0, 0};
       }},
      {"green ramp", 256, 2,
       [](uint32_t x, uint32_t) {
         return Rgb{0, uint8_t(x), 0};
       }},
      {"blue ramp", 256, 2,
       [](uint32_t x, uint32_t) {
         return Rgb{0, 0, uint8_t(x)};
       }},
      {"noise", 98, 38,
       [](uint32_t x, uint32_t y) {
         // Unsigned multiplication wraps, so the noise is the same on every run.
         const uint32_t h = (x * 2654435761u) ^ (y * 40503u);
         return Rgb{uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture in = make_picture(c.w, c.h, 12, c.colour);
    auto conv = create_nv12_converter(c.w, c.h, c.w, c.h, 60);
    ASSERT_TRUE(conv);
    auto out = convert_to_nv12(*conv, in.image);
    ASSERT_TRUE(out);
    expect_matches_reference(*out, in);
  }
}

TEST(Nv12Kernels, VectorAndPlainPathsAgree) {
  // Row lengths of 16 go through the vector path where the CPU has one; a 1-pixel-shorter row
  // puts the last 15 through the plain loop. Both must give the same bytes.
  std::vector<uint8_t> rows(2 * 64 * 4);
  // Two rows of 64 BGRA pixels back to back; the second starts at byte 256.
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 77 + (i >> 3) * 13);
  std::vector<uint8_t> y_full(64), y_tail(64), uv_full(64), uv_tail(64);
  bgra_row_to_y(rows.data(), y_full.data(), 64);
  // One pixel per call can never fill a vector step, so this is the plain loop for the whole row.
  for (uint32_t x = 0; x < 64; ++x) bgra_row_to_y(rows.data() + 4 * x, y_tail.data() + x, 1);
  EXPECT_EQ(y_full, y_tail);
  bgra_rows_to_uv(rows.data(), rows.data() + 256, uv_full.data(), 64);
  // Two pixels are the smallest unit for chroma. They give one Cb/Cr pair, two bytes, so the
  // output offset equals the pixel offset x.
  for (uint32_t x = 0; x < 64; x += 2)
    bgra_rows_to_uv(rows.data() + 4 * x, rows.data() + 256 + 4 * x, uv_tail.data() + x, 2);
  EXPECT_EQ(uv_full, uv_tail);
  // The two-row kernel, with a tail of 2 pixels after its vector steps.
  std::vector<uint8_t> y0(64), y1(64), uv(64);
  // 50 is three steps of 16 plus 2. Only the first 50 bytes of each output are compared, as the
  // rest is not part of the row.
  bgra_rows_to_nv12(rows.data(), rows.data() + 256, y0.data(), y1.data(), uv.data(), 50);
  std::vector<uint8_t> y1_tail(64);
  for (uint32_t x = 0; x < 64; ++x) bgra_row_to_y(rows.data() + 256 + 4 * x, y1_tail.data() + x, 1);
  EXPECT_TRUE(std::equal(y0.begin(), y0.begin() + 50, y_tail.begin()));
  EXPECT_TRUE(std::equal(y1.begin(), y1.begin() + 50, y1_tail.begin()));
  EXPECT_TRUE(std::equal(uv.begin(), uv.begin() + 50, uv_tail.begin()));
}

TEST(Nv12Converter, OddOutputSizeIsRoundedDown) {
  auto conv = create_nv12_converter(1281, 721, 1281, 721, 60);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->output_width, 1280u);
  EXPECT_EQ(conv->output_height, 720u);
  // The picture keeps the odd size the converter was created with; only the output is rounded.
  // 4:2:0 chroma needs an even width and height, because each pair covers 2 × 2 pixels.
  const Picture in = make_picture(1281, 721, 0, [](uint32_t, uint32_t) {
    return Rgb{255, 255, 255};
  });
  auto out = convert_to_nv12(*conv, in.image);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 1280u);
  EXPECT_EQ(out->height, 720u);
  // The last sample of the last row, which shows that the conversion reached the far corner.
  EXPECT_EQ(out->y[out->y_stride * 719 + 1279], 235);
}

TEST(Nv12Converter, SeventhConversionReusesTheFirstSurface) {
  const Picture in = make_picture(16, 16, 0, [](uint32_t, uint32_t) { return Rgb{1, 2, 3}; });
  auto conv = create_nv12_converter(16, 16, 16, 16, 60);
  ASSERT_TRUE(conv);
  std::vector<const uint8_t*> planes;
  // Only the addresses are kept. Six surfaces are used in turn, so a returned picture stays as it
  // is for the next five conversions and is overwritten by the sixth; whoever needs it longer has
  // to copy it.
  for (int i = 0; i < 7; ++i) planes.push_back(convert_to_nv12(*conv, in.image)->y);
  EXPECT_EQ(std::set<const uint8_t*>(planes.begin(), planes.begin() + 6).size(), 6u);
  EXPECT_EQ(planes[6], planes[0]);
}

TEST(Nv12Converter, WholeSourceIsStretchedOntoTheOutput) {
  // Left half red, right half blue at 2560 × 1440; at 1920 × 1080 the edge sits in the middle.
  const Picture in = make_picture(2560, 1440, 0, [](uint32_t x, uint32_t) {
    return x < 1280 ? Rgb{255, 0, 0} : Rgb{0, 0, 255};
  });
  auto conv = create_nv12_converter(2560, 1440, 1920, 1080, 60);
  ASSERT_TRUE(conv);
  auto out = convert_to_nv12(*conv, in.image);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 1920u);
  EXPECT_EQ(out->height, 1080u);
  // Output column 959 maps to (959.5 × 4/3) − 0.5 = 1278.8, still between two red pixels, and 960
  // maps to 1280.2, between two blue ones. Testing 958 and 961 leaves one column of slack on each
  // side of the edge.
  for (uint32_t y : {0u, 539u, 1079u}) {
    EXPECT_EQ(out->y[out->y_stride * y + 0], 63) << y;
    EXPECT_EQ(out->y[out->y_stride * y + 958], 63) << y;
    EXPECT_EQ(out->y[out->y_stride * y + 961], 32) << y;
    EXPECT_EQ(out->y[out->y_stride * y + 1919], 32) << y;
  }
}

// A linear ramp stays linear under bilinear scaling, so every output sample has a known value:
// the ramp at the output pixel's centre mapped into the source.
TEST(Nv12Converter, ScaledRampsLandOnPixelCentres) {
  struct Case {
    uint32_t sw, sh, ow, oh;
  };
  // The small ones have ramps steep enough that a misplaced centre shows.
  for (const Case c : {Case{2560, 1440, 1920, 1080}, Case{1280, 720, 1920, 1080},
                       Case{64, 48, 20, 14}, Case{24, 16, 96, 64}}) {
    const double span_x = c.sw - 1.0;
    const double span_y = c.sh - 1.0;
    // Grey rising to the right; red rising downwards (the row axis).
    const Picture in = make_picture(c.sw, c.sh, 4, [&](uint32_t x, uint32_t y) {
      const auto v = static_cast<uint8_t>(std::lround(x * 255.0 / span_x));
      const auto r = static_cast<uint8_t>(std::lround(y * 255.0 / span_y));
      return Rgb{r, v, v};
    });
    auto conv = create_nv12_converter(c.sw, c.sh, c.ow, c.oh, 60);
    ASSERT_TRUE(conv);
    auto out = convert_to_nv12(*conv, in.image);
    ASSERT_TRUE(out);
    auto at_centre = [](uint32_t i, uint32_t source, uint32_t output, double span) {
      // Pixel centres lie at i + 0.5, hence the shift before and after scaling. From 64 to 20
      // pixels, output 0 maps to 0.5 × 3.2 − 0.5 = 1.1, a ramp value of 4.5; without the shift it
      // would be 0, about 3 off in Y and beyond the tolerance. When enlarging, the first centre
      // falls below 0 (1280 to 1920 gives −0.17), so the clamp repeats the border pixel.
      const double pos = std::clamp((i + 0.5) * source / output - 0.5, 0.0, span);
      return pos * 255.0 / span;
    };
    for (uint32_t y = 0; y < c.oh; y += 7) {
      for (uint32_t x = 0; x < c.ow; x += 3) {
        const double v = at_centre(x, c.sw, c.ow, span_x);
        const double r = at_centre(y, c.sh, c.oh, span_y);
        // ±1 of the conversion plus ±1 of the 8-bit intermediate after each scaling pass.
        ASSERT_NEAR(out->y[out->y_stride * y + x], reference(r, v, v).y, 2.0)
            << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh << " at " << x << "," << y;
      }
    }
  }
}

TEST(Nv12Converter, UpscaledGradientStaysMonotonic) {
  const Picture in = make_picture(64, 8, 0, [](uint32_t x, uint32_t) {
    return Rgb{uint8_t(x * 4), uint8_t(x * 4), uint8_t(x * 4)};
  });
  auto conv = create_nv12_converter(64, 8, 200, 30, 60);
  ASSERT_TRUE(conv);
  auto out = convert_to_nv12(*conv, in.image);
  ASSERT_TRUE(out);
  for (uint32_t x = 1; x < 200; ++x) ASSERT_GE(out->y[x], out->y[x - 1]) << x;
  // Both ends are clamped to the border pixels: the first output is source pixel 0, and the last,
  // mapped to 63.3, is pixel 63 with the value 63 × 4 = 252.
  EXPECT_EQ(out->y[0], 16);
  EXPECT_NEAR(out->y[199], reference(252, 252, 252).y, 1.0);
}

TEST(Nv12Converter, SourceThatChangesSizeIsFollowedOnTheNextFrame) {
  auto conv = create_nv12_converter(800, 600, 640, 480, 30);
  ASSERT_TRUE(conv);
  const Picture small = make_picture(800, 600, 0, [](uint32_t, uint32_t) {
    return Rgb{255, 0, 0};
  });
  const Picture large = make_picture(1024, 768, 8, [](uint32_t x, uint32_t) {
    return x < 512 ? Rgb{0, 255, 0} : Rgb{0, 0, 255};
  });
  // Converting a red frame first means that leftovers would show as a Y of 63, which neither check
  // below accepts. The new source size comes from the image itself, while the output stays at 640
  // × 480.
  ASSERT_TRUE(convert_to_nv12(*conv, small.image));
  auto out = convert_to_nv12(*conv, large.image);
  ASSERT_TRUE(out);
  EXPECT_EQ(conv->source_width, 1024u);
  EXPECT_EQ(conv->source_height, 768u);
  EXPECT_EQ(out->width, 640u);
  EXPECT_EQ(out->y[0], 173);
  EXPECT_EQ(out->y[639], 32);
}

TEST(Nv12Converter, RejectsPicturesItCannotRead) {
  auto conv = create_nv12_converter(16, 16, 16, 16, 60);
  ASSERT_TRUE(conv);
  std::vector<uint8_t> bytes(16 * 16 * 4);
  // In order: no pixels, no width, and a stride of 60 where 16 pixels need 64 bytes. A converter
  // is refused for an empty source, and for an output width of 1, which rounds down to 0.
  EXPECT_FALSE(convert_to_nv12(*conv, BgraImage{nullptr, 16, 16, 64, {}}));
  EXPECT_FALSE(convert_to_nv12(*conv, BgraImage{bytes.data(), 0, 16, 64, {}}));
  EXPECT_FALSE(convert_to_nv12(*conv, BgraImage{bytes.data(), 16, 16, 60, {}}));
  EXPECT_FALSE(create_nv12_converter(0, 16, 16, 16, 60));
  EXPECT_FALSE(create_nv12_converter(16, 16, 1, 16, 60));
}

}  // namespace
}  // namespace sorvan::video

namespace sorvan::video {
namespace {

// The vector resampler against the same rule pixel by pixel, for ratios where the 16-pixel
// window fits (mild scaling), where it does not (strong downscaling) and at the row's end.
TEST(Nv12Kernels, VectorResamplingMatchesThePlainRule) {
  // A source of 8 pixels is narrower than the window itself, and 17 is just one pixel wider, so
  // these two test reads near the end of the row.
  for (const auto& [source, output] :
       {std::pair{2560u, 1920u}, std::pair{1280u, 1920u}, std::pair{3840u, 1920u},
        std::pair{1000u, 96u}, std::pair{17u, 40u}, std::pair{8u, 24u}}) {
    std::vector<uint8_t> row(size_t{source} * 4);
    for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 131 + (i >> 5));
    const ScaleAxis axis = make_scale_axis(source, output);
    const auto groups = make_resample_groups(axis.index0, axis.index1, axis.weight, source);
    std::vector<uint8_t> fast(size_t{output} * 4), plain(size_t{output} * 4);
    resample_row(row.data(), fast.data(), groups, axis.index0.data(), axis.index1.data(),
                 axis.weight.data(), output);
    // Empty groups leave nothing for the vector path, so the whole row takes the plain one.
    resample_row(row.data(), plain.data(), {}, axis.index0.data(), axis.index1.data(),
                 axis.weight.data(), output);
    EXPECT_EQ(fast, plain) << source << " -> " << output;
    for (uint32_t x = 0; x < output; ++x) {
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const uint32_t a = row[size_t{axis.index0[x]} * 4 + ch];
        const uint32_t b = row[size_t{axis.index1[x]} * 4 + ch];
        const uint32_t w = axis.weight[x];
        // The weight runs from 0 to 256 and belongs to the second pixel; 128 rounds to nearest.
        // With a = 10, b = 20 and w = 64: (1920 + 1280 + 128) >> 8 = 13. The sum is at most 255 ×
        // 256 + 128, so the result fits a byte. Indices and weights are taken from the axis as
        // given; whether they are well placed is left to the ramp test above.
        ASSERT_EQ(plain[size_t{x} * 4 + ch], (a * (256 - w) + b * w + 128) >> 8)
            << source << " -> " << output << " x " << x;
      }
    }
  }
}

TEST(Nv12Kernels, RowBlendMatchesThePlainRule) {
  std::vector<uint8_t> a(100), b(100), out(100);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 37);
    b[i] = static_cast<uint8_t>(255 - i * 11);
  }
  // 0 must return the first row unchanged and 256 the second, so a weight does not fit in 8 bits.
  // The 100 bytes leave a remainder of 4 after steps of 16.
  for (uint32_t w : {0u, 1u, 100u, 128u, 255u, 256u}) {
    blend_rows(a.data(), b.data(), out.data(), out.size(), w);
    for (size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out[i], (a[i] * (256 - w) + b[i] * w + 128) >> 8) << "w " << w << " i " << i;
    }
  }
}

}  // namespace
}  // namespace sorvan::video
