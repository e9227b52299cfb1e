// Counts every operator new of the process, to show the per-frame path allocates nothing but
// the encoded output.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "video/access_unit_packager.h"
#include "video/h264_encoder.h"
#include "video/nal_stats.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace {
std::atomic<uint64_t> g_news{0};
}

// The replacements pair malloc with free. g++ at -Os inlines the replaced operator new into
// callers and then takes free() of its pointer for a mismatch (-Wmismatched-new-delete).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace sorvan::video {
namespace {

uint64_t news() {
  return g_news.load(std::memory_order_relaxed);
}

TEST(HotPathAllocation, RenderAndConvertAllocateNothing) {
  struct Case {
    uint32_t sw, sh, ow, oh;
  };
  for (const Case c :
       {Case{640, 360, 640, 360}, Case{800, 450, 640, 360}, Case{320, 180, 640, 360}}) {
    auto source = create_synthetic_source(c.sw, c.sh);
    auto converter = create_nv12_converter(c.sw, c.sh, c.ow, c.oh, 60);
    ASSERT_TRUE(source && converter);
    render_synthetic_frame(*source, 0);
    ASSERT_TRUE(convert_to_nv12(*converter, canvas_image(*source)));
    const uint64_t before = news();
    for (uint64_t i = 1; i < 50; ++i) {
      render_synthetic_frame(*source, i);
      auto out = convert_to_nv12(*converter, canvas_image(*source));
      ASSERT_TRUE(out);
    }
    EXPECT_EQ(news() - before, 0u) << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh;
  }
}

TEST(HotPathAllocation, EncodeAllocatesOnlyItsOutput) {
  testing::internal::CaptureStderr();
  auto encoder = open_h264_encoder(GpuDevice{}, 0, {320, 192, 30, 1'000'000, 4});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(encoder);
  auto source = create_synthetic_source(320, 192);
  auto converter = create_nv12_converter(320, 192, 320, 192, 30);
  ASSERT_TRUE(source && converter);
  AccessUnitPackager packager;
  NalStats stats;
  auto frame = [&](uint64_t i) -> uint64_t {
    render_synthetic_frame(*source, i);
    auto nv12 = convert_to_nv12(*converter, canvas_image(*source));
    const uint64_t before = news();
    auto packets = encode_frame(*encoder, *nv12, static_cast<int64_t>(i) * 333'333, 333'333);
    EXPECT_TRUE(packets);
    uint64_t outputs = 0;
    for (const EncodedPacket& p : *packets) {
      count_nal_units(p, stats);
      const PackagedAccessUnit unit = package_access_unit(packager, p);
      outputs += 2 + (unit.is_keyframe ? 2 : 0);  // the packet, its copy, SPS/PPS copies
    }
    const uint64_t spent = news() - before;
    // One vector of packets, then per packet its bytes and the packaged copy.
    EXPECT_LE(spent, 1 + outputs) << "frame " << i;
    return spent;
  };
  for (uint64_t i = 0; i < 8; ++i) frame(i);  // the ring's surfaces are wrapped once each
  uint64_t total = 0;
  for (uint64_t i = 8; i < 68; ++i) total += frame(i);
  EXPECT_LE(total, 60u * 3);
}

}  // namespace
}  // namespace sorvan::video
