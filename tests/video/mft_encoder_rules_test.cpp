/*
 * Checks the decisions behind the Media Foundation encoder as plain values, with no transform or
 * adapter involved. The tests follow the life of an encoder: which transform to try first, how to
 * enumerate, which codec properties and media types to set, and how to read its events and
 * failures. Lists are compared whole, so the order of entries is part of what is expected. Where
 * settings are involved they go through limit_encoder_settings first, so the expected numbers are
 * those after limiting.
 */
#include "video/mft_encoder_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan::video {
namespace {

// Friendly names as the vendors' transforms report them.
const std::vector<std::string> kRecordedNames = {
    "Intel\xC2\xAE Quick Sync Video H.264 Encoder MFT",
    "NVIDIA H.264 Encoder MFT",
    "AMDh264Encoder",
};

TEST(MftTryOrder, AdapterVendorFirstThenNameBonus) {
  struct Case {
    uint32_t vendor;
    // Indexes into the list of names, best first, not the names themselves.
    std::vector<size_t> order;
  };
  // The scores in the comments are a name bonus of 100, 80 or 60 for NVIDIA, AMD and Intel, plus
  // 500 when the adapter is from the same vendor. On an Intel adapter that gives 560, 100 and 80.
  // The 500 outweighs any difference between the bonuses, so the adapter's own encoder comes
  // first.
  const Case cases[] = {
      {kVendorNvidia, {1, 2, 0}},  // 600, 80, 60
      {kVendorIntel, {0, 1, 2}},   // 560, 100, 80
      {kVendorAmd, {2, 1, 0}},     // 580, 100, 60
      {0, {1, 2, 0}},              // the fallback device: names alone
      {0x1414, {1, 2, 0}},         // Microsoft's software adapter
  };
  for (const Case& c : cases)
    EXPECT_EQ(mft_try_order(kRecordedNames, c.vendor), c.order) << c.vendor;
}

TEST(MftTryOrder, EqualScoresKeepEnumerationOrder) {
  const std::vector<std::string> names = {"Vendor X Encoder", std::string(kUnknownMftName),
                                          "NVIDIA H.264 Encoder MFT", "Vendor Y Encoder"};
  // No name here matches the Intel adapter, so the NVIDIA bonus alone puts index 2 in front. The
  // other three tie and must stay in the order 0, 1, 3, which an unstable sort would not promise.
  EXPECT_EQ(mft_try_order(names, kVendorIntel), (std::vector<size_t>{2, 0, 1, 3}));
  EXPECT_EQ(mft_try_order({}, kVendorNvidia), std::vector<size_t>{});
}

TEST(MftEnumeration, FlagsOfEachKindAndTheOutputTypeAskedFor) {
  // The two kinds share the bit 0x40 and differ in the rest: 0x06 for hardware, 0x01 for software.
  EXPECT_EQ(mft_enum_flags(MftKind::hardware), 0x46u);
  EXPECT_EQ(mft_enum_flags(MftKind::software), 0x41u);
  EXPECT_EQ(mft_enum_output_type(), (MftTypeInfo{MediaGuid::video, MediaGuid::h264}));
}

TEST(MftEnumeration, OnlyWindowsOwnSoftwareEncoder) {
  // Letter case in the identifier does not matter, but the braces are required, and a difference
  // in the last digit alone is enough to refuse it.
  EXPECT_TRUE(is_microsoft_h264_encoder("{6CA50344-051A-4DED-9779-A43305165E35}"));
  EXPECT_TRUE(is_microsoft_h264_encoder("{6ca50344-051a-4ded-9779-a43305165e35}"));
  EXPECT_FALSE(is_microsoft_h264_encoder("6CA50344-051A-4DED-9779-A43305165E35"));
  EXPECT_FALSE(is_microsoft_h264_encoder("{BC10864D-2B34-408F-912A-102B1B867B6C}"));  // H.265
  EXPECT_FALSE(is_microsoft_h264_encoder("{6CA50344-051A-4DED-9779-A43305165E36}"));
  EXPECT_FALSE(is_microsoft_h264_encoder(""));
}

EncoderSettings settings(uint32_t bitrate, uint32_t fps, uint32_t keyframe_seconds,
                         H264Profile profile) {
  EncoderSettings s;
  s.width = 1920;
  s.height = 1080;
  s.fps = fps;
  s.bitrate = bitrate;
  s.keyframe_interval = keyframe_seconds;
  s.profile = profile;
  // Limiting here lets a test pass values out of range and see what the encoder would be given in
  // their place.
  return limit_encoder_settings(s);
}

using P = CodecApiProperty;
constexpr VariantKind U = VariantKind::ui4;
constexpr VariantKind B = VariantKind::boolean;

TEST(CodecApiValues, FirstPassInOrder) {
  // The buffer is the bitrate divided by 16: 8'000'000 / 16 = 500'000. The GOP is 60 fps × 1 s =
  // 60 frames.
  EXPECT_EQ(codec_api_first_pass(settings(8'000'000, 60, 1, H264Profile::high)),
            (std::vector<CodecApiValue>{
                {P::rate_control_mode, U, 0},
                {P::mean_bitrate, U, 8'000'000},
                {P::buffer_size, U, 500'000},
                {P::low_latency, B, 1},
                {P::b_picture_count, U, 0},
                {P::gop_size, U, 60},
                {P::max_qp, U, 51},
                {P::cabac, B, 1},
                {P::quality_vs_speed, U, 50},
            }));
}

TEST(CodecApiValues, ByProfileAndBitrate) {
  struct Case {
    uint32_t bitrate, fps, keyframe_seconds;
    H264Profile profile;
    uint32_t mean, buffer, gop, cabac;
  };
  // The buffer has a floor of 65'536: 250'000 / 16 = 15'625 is raised to it, 1'048'576 / 16 meets
  // it exactly, and 1'048'592 / 16 = 65'537 is the first value above it. Bitrates are held between
  // 250'000 and 100'000'000 and 1000 fps becomes 240. Zero fps and a zero interval still give a
  // GOP of 1.
  const Case cases[] = {
      {250'000, 30, 4, H264Profile::constrained_baseline, 250'000, 65'536, 120, 0},
      {1'000, 0, 0, H264Profile::main, 250'000, 65'536, 1, 1},  // limited first
      {4'000'000, 60, 4, H264Profile::constrained_high, 4'000'000, 250'000, 240, 1},
      {4'000'000'000u, 1000, 1, H264Profile::high, 100'000'000, 6'250'000, 240, 1},
      {1'048'576, 25, 2, H264Profile::constrained_baseline, 1'048'576, 65'536, 50, 0},
      {1'048'592, 25, 2, H264Profile::high, 1'048'592, 65'537, 50, 1},
  };
  for (const Case& c : cases) {
    const auto v = codec_api_first_pass(settings(c.bitrate, c.fps, c.keyframe_seconds, c.profile));
    // The indexes below rely on the order fixed by the test above; a list of another length stops
    // the test before they are used.
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[1], (CodecApiValue{P::mean_bitrate, U, c.mean})) << c.bitrate;
    EXPECT_EQ(v[2], (CodecApiValue{P::buffer_size, U, c.buffer})) << c.bitrate;
    EXPECT_EQ(v[5], (CodecApiValue{P::gop_size, U, c.gop})) << c.bitrate;
    EXPECT_EQ(v[7], (CodecApiValue{P::cabac, B, c.cabac})) << c.bitrate;
    // The second pass repeats just the mode, bitrate and GOP, with the same values as the first.
    EXPECT_EQ(
        codec_api_second_pass(settings(c.bitrate, c.fps, c.keyframe_seconds, c.profile)),
        (std::vector<CodecApiValue>{
            {P::rate_control_mode, U, 0}, {P::mean_bitrate, U, c.mean}, {P::gop_size, U, c.gop}}));
  }
}

TEST(CodecApiValues, BetweenFrames) {
  EXPECT_EQ(codec_api_bitrate_change(3'000'000), (CodecApiValue{P::mean_bitrate, U, 3'000'000}));
  // A change while running is capped at the same 100'000'000 as the opening settings.
  EXPECT_EQ(codec_api_bitrate_change(150'000'000),
            (CodecApiValue{P::mean_bitrate, U, 100'000'000}));
  // The request is an unsigned 1, not a boolean, and the kind is compared along with the value.
  EXPECT_EQ(codec_api_force_keyframe(), (CodecApiValue{P::force_keyframe, U, 1}));
}

using A = MediaAttribute;

TEST(MediaTypes, OutputTypeOfEachProfile) {
  struct Case {
    H264Profile profile;
    uint64_t value;
  };
  // The type carries just the profile number, so constrained high sends the same 100 as high.
  const Case cases[] = {{H264Profile::constrained_baseline, 66},
                        {H264Profile::main, 77},
                        {H264Profile::high, 100},
                        {H264Profile::constrained_high, 100}};
  for (const Case& c : cases) {
    EncoderSettings s;
    // An odd size on purpose: limiting brings 1921 × 1081 down to 1920 × 1080 before the type is
    // built.
    s.width = 1921;
    s.height = 1081;
    s.fps = 60;
    s.bitrate = 8'000'000;
    s.profile = c.profile;
    EXPECT_EQ(output_media_type(limit_encoder_settings(s)),
              (std::vector<MediaTypeEntry>{
                  {A::major_type, static_cast<uint64_t>(MediaGuid::video), true},
                  {A::subtype, static_cast<uint64_t>(MediaGuid::h264), true},
                  {A::avg_bitrate, 8'000'000, true},
                  {A::interlace_mode, 2, true},
                  {A::frame_size, 0x0000078000000438ull, true},  // 1920 × 1080
                  {A::frame_rate, 0x0000003C00000001ull, true},  // 60 / 1
                  {A::pixel_aspect_ratio, 0x0000000100000001ull, true},
                  {A::profile, c.value, false},  // the only one that may fail
              }));
  }
}

TEST(MediaTypes, InputTypesAreNv12OfTheSameGeometry) {
  const EncoderSettings s = settings(4'000'000, 30, 4, H264Profile::high);
  // The first value goes into the upper 32 bits, as the literals in the test above show: 0x780 is
  // 1920 and 0x438 is 1080.
  const uint64_t size = pack_pair(1920, 1080);
  const uint64_t rate = pack_pair(30, 1);
  const uint64_t square = pack_pair(1, 1);
  // Unlike the output type, this one has no bitrate and no profile.
  EXPECT_EQ(input_media_type(s), (std::vector<MediaTypeEntry>{
                                     {A::major_type, static_cast<uint64_t>(MediaGuid::video), true},
                                     {A::subtype, static_cast<uint64_t>(MediaGuid::nv12), true},
                                     {A::interlace_mode, 2, true},
                                     {A::frame_size, size, true},
                                     {A::frame_rate, rate, true},
                                     {A::pixel_aspect_ratio, square, true},
                                 }));
  // The same geometry without the major type and subtype, and with the last field false
  // throughout, so an encoder that refuses one of these entries does not fail the setup.
  EXPECT_EQ(offered_input_adjustments(s), (std::vector<MediaTypeEntry>{
                                              {A::interlace_mode, 2, false},
                                              {A::frame_size, size, false},
                                              {A::frame_rate, rate, false},
                                              {A::pixel_aspect_ratio, square, false},
                                          }));
}

TEST(OutputStream, BufferSizeAndWhoAllocatesSamples) {
  // Sizes below 524'288 are raised to it, 0 included; the larger 3'110'400, one 1920 × 1080 NV12
  // picture, is kept.
  EXPECT_EQ(output_buffer_bytes(0), 524'288u);
  EXPECT_EQ(output_buffer_bytes(524'287), 524'288u);
  EXPECT_EQ(output_buffer_bytes(3'110'400), 3'110'400u);
  // Either of the bits 0x100 and 0x200 is enough, whatever else is set, while the neighbouring
  // 0x400 does not count.
  EXPECT_TRUE(provides_samples(0x100));
  EXPECT_TRUE(provides_samples(0x200));
  EXPECT_TRUE(provides_samples(0x307));
  EXPECT_FALSE(provides_samples(0x7));  // whole samples, single sample, fixed size
  EXPECT_FALSE(provides_samples(0x400));
}

TEST(EncoderAnswers, EventsAndOutputFailures) {
  EXPECT_EQ(classify_mft_event(601), MftEvent::need_input);
  EXPECT_EQ(classify_mft_event(602), MftEvent::have_output);
  EXPECT_EQ(classify_mft_event(603), MftEvent::drain_complete);
  // 600 and 604 lie just outside the three known values, so a range test that is off by one would
  // show here.
  for (uint32_t other : {0u, 600u, 604u, 605u, 0xFFFFFFFFu})
    EXPECT_EQ(classify_mft_event(other), MftEvent::other) << other;
  // These two codes get answers of their own, apart from plain errors. The list below includes
  // 0xC00D6D60, one less than the stream change code, so the match has to be exact.
  EXPECT_EQ(classify_output_failure(0xC00D6D61), OutputFailure::stream_change);
  EXPECT_EQ(classify_output_failure(0xC00D6D72), OutputFailure::need_more_input);
  for (uint32_t hr : {0x80004005u, 0xC00D36B4u, 0x8007000Eu, 0xC00D6D60u})
    EXPECT_EQ(classify_output_failure(hr), OutputFailure::error) << hr;
}

}  // namespace
}  // namespace sorvan::video
