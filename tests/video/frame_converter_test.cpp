#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "video/frame_converter.h"

namespace sorvan::video {
namespace {

std::vector<uint8_t> gradient(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
  return bytes;
}

bool same_planes(const Nv12Image& a, const Nv12Image& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (uint32_t row = 0; row < a.height; ++row) {
    if (std::memcmp(a.y + a.y_stride * row, b.y + b.y_stride * row, a.width) != 0) return false;
  }
  for (uint32_t row = 0; row < a.height / 2; ++row) {
    if (std::memcmp(a.uv + a.uv_stride * row, b.uv + b.uv_stride * row, a.width) != 0) return false;
  }
  return true;
}

// Behind the seam the portable converter gives exactly what it gives when called directly,
// scaled or not, and its output carries no GPU surface.
TEST(CpuFrameConverter, MatchesTheDirectConverter) {
  struct Case {
    uint32_t sw, sh, ow, oh;
  };
  for (const Case c : {Case{64, 32, 64, 32}, Case{100, 60, 64, 36}, Case{30, 20, 48, 32}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh);
    const std::vector<uint8_t> bytes = gradient(c.sw, c.sh);
    const BgraImage picture{bytes.data(), c.sw, c.sh, size_t{c.sw} * 4, {}};
    auto seam = open_cpu_frame_converter(c.sw, c.sh, c.ow, c.oh, 30);
    ASSERT_TRUE(seam);
    EXPECT_EQ((*seam)->where(), "CPU");
    auto direct = create_nv12_converter(c.sw, c.sh, c.ow, c.oh, 30);
    ASSERT_TRUE(direct);
    auto a = (*seam)->convert(picture);
    auto b = convert_to_nv12(*direct, picture);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(a->surface);
    EXPECT_TRUE(same_planes(*a, *b));
  }
}

// A picture held only on a device cannot be read by the portable converter: a clear error, never
// a read through a null pointer.
TEST(CpuFrameConverter, RefusesAPictureWithoutPixels) {
  auto seam = open_cpu_frame_converter(16, 16, 16, 16, 30);
  ASSERT_TRUE(seam);
  int token = 0;
  const GpuSurface surface{std::shared_ptr<void>(&token, [](void*) {}), 0};
  EXPECT_FALSE((*seam)->convert(BgraImage{nullptr, 16, 16, 64, surface}));
  EXPECT_FALSE(open_cpu_frame_converter(0, 16, 16, 16, 30));
}

}  // namespace
}  // namespace sorvan::video
