/*
 * Checks how stream settings become an OpenH264 configuration and how an NV12 picture becomes
 * planar I420. Settings pass through limit_encoder_settings before openh264_config sees them, so
 * the expected values are those after limiting. The last argument of openh264_config is the number
 * of cores, which caps the threads that the picture size and frame rate call for. The tests
 * compare plain values and bytes; no encoder is started.
 */
#include "video/openh264_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvan::video {
namespace {

EncoderSettings settings(uint32_t w, uint32_t h, uint32_t fps, uint32_t bitrate,
                         uint32_t keyframe_seconds, H264Profile profile) {
  return limit_encoder_settings({w, h, fps, bitrate, keyframe_seconds, profile});
}

TEST(OpenH264Config, FollowsTheStreamSettings) {
  const OpenH264Config c =
      openh264_config(settings(1920, 1080, 60, 8'000'000, 4, H264Profile::high), 8);
  // The whole struct is compared, so a field not assigned here must still hold its default in the
  // result.
  OpenH264Config want;
  want.usage = kOpenH264CameraRealTime;
  want.width = 1920;
  want.height = 1080;
  want.target_bitrate = 8'000'000;
  want.max_bitrate = 8'000'000;
  want.frame_rate = 60;
  want.rc_mode = kOpenH264BitrateMode;
  want.frame_skip = false;
  // 60 frames a second times 4 seconds between keyframes.
  want.intra_period = 240;
  want.cabac = true;
  want.profile_idc = 100;
  // 1920x1080 is 120 x 68 = 8160 macroblocks, or 489,600 a second at 60 fps: too many for level
  // 4.1, within level 4.2.
  want.level_idc = 42;
  // Eight cores are offered but the load asks for two threads: cores limit the count, they do not
  // raise it.
  want.threads = 2;
  want.slices = 2;
  want.max_qp = 51;
  want.min_qp = 0;
  want.ref_frames = 1;
  EXPECT_EQ(c, want);
}

TEST(OpenH264Config, ProfileDecidesEntropyCoder) {
  struct Case {
    H264Profile profile;
    uint32_t profile_idc;
    bool cabac;
  };
  // Baseline streams cannot carry CABAC, so that profile must turn it off. Both high profiles
  // share the number 100.
  const Case cases[] = {{H264Profile::constrained_baseline, 66, false},
                        {H264Profile::main, 77, true},
                        {H264Profile::high, 100, true},
                        {H264Profile::constrained_high, 100, true}};
  for (const Case& c : cases) {
    const OpenH264Config got = openh264_config(settings(1280, 720, 30, 2'000'000, 1, c.profile), 4);
    EXPECT_EQ(got.profile_idc, c.profile_idc);
    EXPECT_EQ(got.cabac, c.cabac);
    EXPECT_EQ(got.intra_period, 30u);
    EXPECT_EQ(got.threads, 1);  // 720p30 is well inside one thread's share
    EXPECT_EQ(got.slices, 1u);
  }
}

TEST(OpenH264Config, LimitsAndCoresBoundTheThreads) {
  // Each setting is below its lower limit. Zero fps and zero seconds both become 1, which gives an
  // intra period of 1, and zero cores still leave one thread.
  const OpenH264Config small = openh264_config(settings(15, 9, 0, 1000, 0, H264Profile::high), 0);
  EXPECT_EQ(small.width, 16);
  EXPECT_EQ(small.height, 16);
  EXPECT_EQ(small.frame_rate, 1.0f);
  EXPECT_EQ(small.target_bitrate, 250'000);
  EXPECT_EQ(small.intra_period, 1u);
  EXPECT_EQ(small.threads, 1);
  const OpenH264Config big =
      openh264_config(settings(3840, 2160, 60, 40'000'000, 1, H264Profile::high), 3);
  EXPECT_EQ(big.threads, 3);  // six wanted, three cores
  EXPECT_EQ(big.slices, 3u);
}

TEST(I420Copy, SplitsChromaAndDropsStridePadding) {
  constexpr uint32_t w = 6, h = 4;
  constexpr size_t y_stride = 8, uv_stride = 10;
  // The filler lies outside the values written below, so a padding byte copied by mistake shows up
  // as a mismatch.
  std::vector<uint8_t> y(y_stride * h, 0xEE), uv(uv_stride * h / 2, 0xEE);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) y[r * y_stride + x] = static_cast<uint8_t>(r * 16 + x);
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t x = 0; x < w / 2; ++x) {
      uv[r * uv_stride + 2 * x] = static_cast<uint8_t>(0x40 + r * 8 + x);      // Cb
      uv[r * uv_stride + 2 * x + 1] = static_cast<uint8_t>(0x80 + r * 8 + x);  // Cr
    }
  const Nv12Image picture{y.data(), uv.data(), w, h, y_stride, uv_stride};
  I420Frame out;
  copy_nv12_to_i420(picture, out);
  ASSERT_EQ(out.bytes.size(), size_t{w} * h * 3 / 2);
  EXPECT_EQ(out.y_stride(), w);
  EXPECT_EQ(out.uv_stride(), w / 2);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(out.y()[r * w + x], r * 16 + x);
  for (uint32_t r = 0; r < h / 2; ++r)
    for (uint32_t x = 0; x < w / 2; ++x) {
      EXPECT_EQ(out.u()[r * (w / 2) + x], 0x40 + r * 8 + x);
      EXPECT_EQ(out.v()[r * (w / 2) + x], 0x80 + r * 8 + x);
    }
  // The same size again reuses the buffer; another size replaces it.
  const uint8_t* first = out.bytes.data();
  copy_nv12_to_i420(picture, out);
  EXPECT_EQ(out.bytes.data(), first);
  // A 4x2 view of the same memory with the old strides: 8 luma, 2 Cb and 2 Cr bytes make 12. The
  // plane offsets must follow the new size for v()[1] to be 0x81.
  const Nv12Image smaller{y.data(), uv.data(), 4, 2, y_stride, uv_stride};
  copy_nv12_to_i420(smaller, out);
  EXPECT_EQ(out.bytes.size(), 12u);
  EXPECT_EQ(out.v()[1], 0x81);
}

}  // namespace
}  // namespace sorvan::video
