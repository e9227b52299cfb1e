// What the real encoder spends on the scrolled synthetic 1080p60 motion, counted in encoded media
// time (frame index × duration), so the machine's speed plays no part.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/pipeline_rules.h"
#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;
constexpr uint32_t kFps = 60;

class ScrolledStream {
 public:
  explicit ScrolledStream(EncoderSettings s)
      : source_(*create_synthetic_source(kW, kH)),
        converter_(*create_nv12_converter(kW, kH, kW, kH, kFps)) {
    CaptureStderr();
    auto e = open_h264_encoder(GpuDevice{"test", 0, {}, false, {}}, 0, s);
    GetCapturedStderr();
    if (e) encoder_ = std::move(*e);
    error_ = e ? "" : e.error().diagnostic();
  }

  const std::string& error() const { return error_; }
  H264Encoder& encoder() { return *encoder_; }

  // Bytes of the next `frames` frames; every frame must come out of the call that took it.
  uint64_t encode(uint64_t frames) {
    const int64_t duration = frame_duration_100ns(kFps);
    uint64_t bytes = 0;
    for (uint64_t n = 0; n < frames; ++n, ++index_) {
      render_synthetic_frame(source_, index_);
      auto nv12 = convert_to_nv12(converter_, canvas_image(source_));
      EXPECT_TRUE(nv12);
      if (!nv12) return bytes;
      auto out = encode_frame(*encoder_, *nv12, static_cast<int64_t>(index_) * duration, duration);
      EXPECT_TRUE(out) << out.error().diagnostic();
      if (!out) return bytes;
      EXPECT_EQ(out->size(), 1u) << "frame " << index_;
      for (const EncodedPacket& p : *out) bytes += p.size();
    }
    return bytes;
  }

 private:
  SyntheticSource source_;
  Nv12Converter converter_;
  std::optional<H264Encoder> encoder_;
  std::string error_;
  uint64_t index_ = 0;
};

double bits_per_second(uint64_t bytes, uint64_t frames) {
  return static_cast<double>(bytes) * 8 * kFps / static_cast<double>(frames);
}

struct RateCase {
  uint32_t bitrate;
  uint32_t keyframe_seconds;
  double low;  // accepted share of the target
  double high;
};

std::string case_name(const ::testing::TestParamInfo<RateCase>& info) {
  return std::to_string(info.param.bitrate / 1'000'000) + "Mbps_gop" +
         std::to_string(info.param.keyframe_seconds) + "s";
}

class ConstantBitrate : public ::testing::TestWithParam<RateCase> {};

// Three seconds from the first frame, the opening IDR included, as the benchmark measures.
TEST_P(ConstantBitrate, ThreeSecondsStayNearTheTarget) {
  const RateCase c = GetParam();
  ScrolledStream stream({kW, kH, kFps, c.bitrate, c.keyframe_seconds});
  ASSERT_EQ(stream.error(), "");
  if (stream.encoder().is_hardware) GTEST_SKIP() << "hardware encoder " << stream.encoder().name;
  constexpr uint64_t kFrames = 3 * kFps;
  const double actual = bits_per_second(stream.encode(kFrames), kFrames);
  EXPECT_GT(actual, c.low * c.bitrate) << actual;
  EXPECT_LT(actual, c.high * c.bitrate) << actual;
}

// One-second GOPs as the benchmark runs, four-second ones as a session does. With the longer
// GOP the scroll is cheap to predict and libx264's one-pass model comes up to the rate from
// below over several seconds; what must never happen is going over it.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConstantBitrate,
    ::testing::Values(RateCase{2'000'000, 1, 0.85, 1.15}, RateCase{4'000'000, 1, 0.85, 1.15},
                      RateCase{8'000'000, 1, 0.85, 1.15}, RateCase{16'000'000, 1, 0.85, 1.15},
                      RateCase{2'000'000, 4, 0.65, 1.15}, RateCase{4'000'000, 4, 0.65, 1.15}),
    case_name);

struct ChangeCase {
  uint32_t from;
  uint32_t to;
};

std::string change_name(const ::testing::TestParamInfo<ChangeCase>& info) {
  return std::to_string(info.param.from / 1'000'000) + "to" +
         std::to_string(info.param.to / 1'000'000) + "Mbps";
}

class LiveBitrateChange : public ::testing::TestWithParam<ChangeCase> {};

// The pipeline's path: the new rate is set on the running encoder, which goes on without a new
// IDR. Measured from half a second after the change up to the next IDR.
TEST_P(LiveBitrateChange, TheNewRateIsHeldWithoutOvershoot) {
  const ChangeCase c = GetParam();
  ScrolledStream stream({kW, kH, kFps, c.from, 4});
  ASSERT_EQ(stream.error(), "");
  if (stream.encoder().is_hardware) GTEST_SKIP() << "hardware encoder " << stream.encoder().name;
  stream.encode(2 * kFps);
  set_encoder_bitrate(stream.encoder(), c.to);
  stream.encode(kFps / 2);
  constexpr uint64_t kFrames = 3 * kFps / 2;
  const double actual = bits_per_second(stream.encode(kFrames), kFrames);
  EXPECT_GT(actual, 0.65 * c.to) << actual;
  EXPECT_LT(actual, 1.15 * c.to) << actual;
}

INSTANTIATE_TEST_SUITE_P(Changes, LiveBitrateChange,
                         ::testing::Values(ChangeCase{16'000'000, 4'000'000},
                                           ChangeCase{8'000'000, 2'000'000},
                                           ChangeCase{2'000'000, 8'000'000}),
                         change_name);

}  // namespace
}  // namespace sorvan::video
