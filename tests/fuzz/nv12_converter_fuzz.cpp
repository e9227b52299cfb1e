// Captured pictures of any size (a window can be resized to anything, down to one pixel) and
// any content, converted to NV12 and stretched to any output: every byte written stays in
// BT.709's limited range, and where no scaling happens the vector kernels agree with the plain
// formula.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "video/nv12_coefficients.h"
#include "video/nv12_converter.h"

namespace video = sorvan::video;

namespace {

struct Picture {
  std::vector<uint8_t> pixels;
  video::BgraImage image;
};

// Exactly stride × height bytes, so that reading past the last row is caught.
Picture picture(sorvan::fuzz::Input& input) {
  Picture p;
  const uint32_t width = input.byte() % 160 + 1;
  const uint32_t height = input.byte() % 120 + 1;
  const size_t stride = size_t{width} * 4 + (input.byte() % 4) * 4;
  p.pixels.resize(stride * height);
  for (size_t i = 0; i < p.pixels.size(); ++i) {
    p.pixels[i] = static_cast<uint8_t>(i * 37);
  }
  p.image = {p.pixels.data(), width, height, stride};
  return p;
}

void check(const video::Nv12Image& out, const video::BgraImage& source) {
  for (uint32_t row = 0; row < out.height; ++row) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t y = out.y[out.y_stride * row + x];
      SORVAN_FUZZ_CHECK(y >= 16 && y <= 235);
    }
  }
  for (uint32_t row = 0; row < out.height / 2; ++row) {
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t c = out.uv[out.uv_stride * row + x];
      SORVAN_FUZZ_CHECK(c >= 16 && c <= 240);
    }
  }
  if (source.width != out.width || source.height != out.height) return;
  for (uint32_t row = 0; row < out.height; ++row) {
    const uint8_t* p = source.pixels + source.stride * row;
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint8_t expected = video::nv12::luma(p[4 * x], p[4 * x + 1], p[4 * x + 2]);
      SORVAN_FUZZ_CHECK(out.y[out.y_stride * row + x] == expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const uint32_t output_width = input.byte() % 160 + 1;
  const uint32_t output_height = input.byte() % 120 + 1;
  Picture first = picture(input);
  Picture second = picture(input);
  const auto fill = input.rest();
  for (Picture* p : {&first, &second}) {
    for (size_t i = 0; i < p->pixels.size() && !fill.empty(); ++i) {
      p->pixels[i] = fill[i % fill.size()];
    }
  }

  auto converter = video::create_nv12_converter(first.image.width, first.image.height, output_width,
                                                output_height, 60);
  if (!converter) {
    // Only an output that rounds down to zero (one pixel wide or high) is refused.
    SORVAN_FUZZ_CHECK(output_width < 2 || output_height < 2);
    return 0;
  }
  // The window resized between two captures: the converter follows the new source size.
  for (const Picture* p : {&first, &second, &first}) {
    const auto out = video::convert_to_nv12(*converter, p->image);
    SORVAN_FUZZ_CHECK(out.has_value());
    SORVAN_FUZZ_CHECK(out->width == (output_width & ~1u) && out->height == (output_height & ~1u));
    check(*out, p->image);
  }
  return 0;
}
