/*
 * Drives the H.264 encoder from a rendered picture to the finished stream and checks what comes
 * out. A moving synthetic picture is rendered, converted to NV12 and handed to encode_frame; the
 * packets are then judged by the NAL units in them and, in two tests, by decoding them with
 * libavcodec. The selection tests look instead at which encoder opens and what is printed on the
 * way, so they capture standard error around the call. The encoding tests open their encoder
 * through one helper that discards that text and then work on whatever was selected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "video/h264_decoding.h"
#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using testing::nal_types;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Both sides are multiples of 16, 20 × 12 macroblocks, so the coded picture needs no cropping.
constexpr uint32_t kW = 320;
constexpr uint32_t kH = 192;

// Counts occurrences, not whole lines: the search resumes one character after a hit, so two hits
// on one line count twice. Callers get a line count by choosing a needle that appears once per
// line, such as a message prefix or "\n".
size_t count_lines(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Types used here are 5 for an IDR slice, 7 for the SPS and 8 for the PPS.
bool has_type(const EncodedPacket& p, int type) {
  const auto t = nal_types(p);
  return std::find(t.begin(), t.end(), type) != t.end();
}

// The moving synthetic pattern, converted, frame after frame.
struct Frames {
  SyntheticSource source;
  Nv12Converter converter;
  uint64_t index = 0;
  // Source and output sizes are equal, so the converter does no scaling. Both results are
  // dereferenced unchecked, so the size passed in must be one that both factories accept.
  static Frames make(uint32_t w, uint32_t h) {
    return Frames{*create_synthetic_source(w, h), *create_nv12_converter(w, h, w, h, 30)};
  }
  // The index advances after rendering, so the first picture is number 0 and successive calls give
  // the encoder real motion to code.
  Nv12Image next() {
    render_synthetic_frame(source, index++);
    return *convert_to_nv12(converter, canvas_image(source));
  }
};

// The profile is not named here, so it keeps its default; a test that needs another one sets it on
// the returned value.
EncoderSettings small_settings(uint32_t keyframe_seconds = 1) {
  return {kW, kH, 30, 2'000'000, keyframe_seconds};
}

// GoogleTest allows one stderr capture at a time, so the capture is ended here before a test may
// start its own.
H264Encoder open_quietly(EncoderSettings s) {
  CaptureStderr();
  auto e = open_h264_encoder(GpuDevice{"test", 0, {}, false, {}}, 0, s);
  GetCapturedStderr();
  EXPECT_TRUE(e) << e.error().diagnostic();
  return std::move(*e);
}

TEST(EncoderSelection, EveryFailedHardwareEncoderIsReportedThenSoftwareWithOneWarning) {
  CaptureStderr();
  auto e = open_h264_encoder(GpuDevice{"test", 0, {}, false, {}}, 0, small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(e) << e.error().diagnostic();
  // The expectations below describe the fall back to software, which does not happen on a machine
  // where a hardware encoder opens.
  if (e->is_hardware) GTEST_SKIP() << "a hardware encoder opened here: " << e->name;
  for (const EncoderCandidate& c : hardware_encoder_candidates()) {
    // The closing quote is part of the needle, so a candidate whose name begins with another's is
    // not counted for it.
    EXPECT_EQ(count_lines(err, "[sorvan-native] encoder '" + c.name + "' skipped: "), 1u) << err;
  }
  EXPECT_EQ(count_lines(err,
                        "[sorvan-native] no hardware H.264 encoder opened, encoding in "
                        "software with libx264\n"),
            1u)
      << err;
  EXPECT_EQ(e->codec, "libx264");
  EXPECT_TRUE(e->streaming);
  // Every line is one of ours: the library's own chatter stays off standard error.
  size_t lines = 0;
  // Adds one per newline. A line without our prefix would raise this count but not the prefix
  // count, and the comparison below would fail.
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(count_lines(err, "[sorvan-native] "), lines) << err;
}

TEST(EncoderSelection, FirstFailsSecondOpensOneSkippedLine) {
  CaptureStderr();
  // A candidate is a display name followed by a codec name. The first codec does not exist and the
  // second opens, so the software list is not reached.
  auto e = open_h264_encoder_from(GpuDevice{}, {{"Missing One", "h264_no_such"}, {"X", "libx264"}},
                                  {{"never", "libopenh264"}}, small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "X");
  EXPECT_TRUE(e->is_hardware);  // it came from the first list
  EXPECT_EQ(count_lines(err, "[sorvan-native] encoder 'Missing One' skipped: "), 1u) << err;
  EXPECT_EQ(count_lines(err, "no hardware H.264 encoder opened"), 0u) << err;
  // One newline in total: the successful open printed nothing of its own.
  EXPECT_EQ(count_lines(err, "\n"), 1u) << err;
}

TEST(EncoderSelection, NothingOpensGivesTheLastError) {
  CaptureStderr();
  auto e = open_h264_encoder_from(GpuDevice{}, {{"A", "h264_no_such"}}, {{"B", "h264_none_either"}},
                                  small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().domain, "libav");
  // Both codec names are unknown, so the failure comes from the lookup, before any codec is
  // opened.
  EXPECT_NE(e.error().message.find("avcodec_find_encoder_by_name"), std::string::npos);
  EXPECT_EQ(count_lines(err, "' skipped: "), 2u) << err;
  // The fallback warning names the codec, not the display name "B", and is printed even though
  // that codec then fails as well.
  EXPECT_EQ(count_lines(err, "encoding in software with h264_none_either\n"), 1u) << err;

  CaptureStderr();
  // With both lists empty nothing is tried, so nothing is printed and the error is a message of
  // its own.
  auto none = open_h264_encoder_from(GpuDevice{}, {}, {}, small_settings());
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message.find("No compatible H.264 encoder"), std::string::npos);
}

TEST(EncoderSelection, ProbeNamesAnEncoderWithoutOpeningOne) {
  CaptureStderr();
  const std::string name = probe_encoder_name();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_FALSE(name.empty());
  // Which name comes back depends on the machine, so it is only required to be one of the known
  // candidates.
  std::vector<std::string> known;
  for (const auto& c : hardware_encoder_candidates()) known.push_back(c.name);
  for (const auto& c : software_encoder_candidates()) known.push_back(c.name);
  EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
}

TEST(H264Encoding, HighProfileCabacNoBFramesGopOfIntervalTimesFps) {
  H264Encoder enc = open_quietly(small_settings(1));  // GOP 30
  Frames frames = Frames::make(kW, kH);
  std::vector<EncodedPacket> packets;
  // 65 frames cover two full GOPs of 30 and the start of a third.
  for (int i = 0; i < 65; ++i) {
    auto out = encode_frame(enc, frames.next(), i * 333'333, 333'333);
    ASSERT_TRUE(out) << out.error().diagnostic();
    // Low latency: each frame comes out of the call that took it.
    ASSERT_EQ(out->size(), 1u) << "frame " << i;
    packets.push_back(std::move(out->front()));
  }
  auto drained = drain_encoder(enc);
  ASSERT_TRUE(drained);
  // Nothing is left to drain, because each frame already came out of its own call.
  EXPECT_TRUE(drained->empty());

  std::vector<size_t> idr;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (has_type(packets[i], 5)) idr.push_back(i);
  }
  EXPECT_EQ(idr, (std::vector<size_t>{0, 30, 60}));

  // The start code is stripped, so byte 0 is the NAL header, byte 1 profile_idc, byte 2 the
  // constraint flags and byte 3 level_idc.
  const auto sps = testing::first_nal(packets[0], 7);
  ASSERT_GE(sps.size(), 4u);
  EXPECT_EQ(sps[1], 100);  // profile_idc High
  const auto pps = testing::first_nal(packets[0], 8);
  ASSERT_GE(pps.size(), 2u);
  // pps id 0 and sps id 0 are single '1' bits; the next bit is entropy_coding_mode_flag.
  EXPECT_EQ(pps[1] & 0xE0, 0xE0);

  testing::H264Decoder decoder;
  std::vector<testing::DecodedFrame> decoded;
  for (const auto& p : packets) ASSERT_TRUE(decoder.decode(p, decoded));
  ASSERT_TRUE(decoder.flush(decoded));
  // Compared after the flush, since a decoder may hold pictures back until then.
  ASSERT_EQ(decoded.size(), packets.size());
  EXPECT_EQ(decoder.profile(), 100);
  for (const auto& d : decoded) EXPECT_NE(d.picture_type, 'B');
}

struct ProfileCase {
  H264Profile profile;
  uint8_t profile_idc;
  // Compared as a whole byte, so an extra flag fails too. 0xC0 is constraint sets 0 and 1, 0x40 is
  // set 1, 0x0C is sets 4 and 5.
  uint8_t constraint_flags;
  bool cabac;
};

// What the receiver's answer chose is what the SPS says and what the slices use.
TEST(H264Encoding, EachProfileIsWhatTheSpsAndThePpsSay) {
  const ProfileCase cases[] = {
      {H264Profile::constrained_baseline, 66, 0xC0, false},
      {H264Profile::main, 77, 0x40, true},
      {H264Profile::high, 100, 0x00, true},
      {H264Profile::constrained_high, 100, 0x0C, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(h264_profile_name(c.profile)));
    EncoderSettings s = small_settings(1);
    s.profile = c.profile;
    H264Encoder enc = open_quietly(s);
    Frames frames = Frames::make(kW, kH);
    std::vector<EncodedPacket> packets;
    for (int i = 0; i < 35; ++i) {
      auto out = encode_frame(enc, frames.next(), i * 333'333, 333'333);
      ASSERT_TRUE(out) << out.error().diagnostic();
      for (auto& p : *out) packets.push_back(std::move(p));
    }
    // Frames 0 and 30 start a GOP (1 s at 30 fps), so this also shows that the parameter sets are
    // repeated with a later keyframe.
    for (size_t i : {size_t{0}, size_t{30}}) {
      const auto sps = testing::first_nal(packets[i], 7);
      ASSERT_GE(sps.size(), 4u);
      EXPECT_EQ(sps[1], c.profile_idc);
      EXPECT_EQ(sps[2], c.constraint_flags);
      // The expected level is calculated from the same size, rate, bitrate and profile that the
      // encoder was opened with.
      EXPECT_EQ(sps[3], h264_level_for(kW, kH, 30, 2'000'000, c.profile));
    }
    const auto pps = testing::first_nal(packets[0], 8);
    ASSERT_GE(pps.size(), 2u);
    EXPECT_EQ((pps[1] & 0x20) != 0, c.cabac);  // entropy_coding_mode_flag
    testing::H264Decoder decoder;
    std::vector<testing::DecodedFrame> decoded;
    for (const auto& p : packets) ASSERT_TRUE(decoder.decode(p, decoded));
    ASSERT_TRUE(decoder.flush(decoded));
    EXPECT_EQ(decoded.size(), packets.size());
    // Constrained baseline is reported as 66 + 512 = 578, while constrained high comes back as
    // plain 100.
    EXPECT_EQ(decoder.profile(), c.profile == H264Profile::constrained_baseline
                                     ? 66 | 0x200  // libavcodec's constrained flag
                                     : c.profile_idc);
  }
}

TEST(H264Encoding, ForcedKeyframeIsAnIdr) {
  // Ten seconds are 300 frames, so after frame 0 no periodic keyframe falls inside the 40 frames.
  H264Encoder enc = open_quietly(small_settings(10));
  Frames frames = Frames::make(kW, kH);
  for (int i = 0; i < 40; ++i) {
    // The request applies to the next encode_frame call. 17 and 18 are neighbours to show that two
    // requests in a row both count, and the frames after them show that a request is used up.
    if (i == 17 || i == 18 || i == 33) force_keyframe(enc);
    auto out = encode_frame(enc, frames.next(), i * 333'333, 333'333);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    const bool want_idr = i == 0 || i == 17 || i == 18 || i == 33;
    EXPECT_EQ(has_type(out->front(), 5), want_idr) << "frame " << i;
  }
}

TEST(H264Encoding, BitrateChangeWhileRunningWithoutRestart) {
  // Big enough that 3 Mbit/s is used up by the moving pattern.
  H264Encoder enc = open_quietly({640, 360, 30, 3'000'000, 10});
  Frames frames = Frames::make(640, 360);
  size_t high = 0;
  size_t low = 0;
  size_t idr_after_change = 0;
  for (int i = 0; i < 120; ++i) {
    if (i == 60) set_encoder_bitrate(enc, 300'000);
    auto out = encode_frame(enc, frames.next(), i * 333'333, 333'333);
    ASSERT_TRUE(out);
    for (const auto& p : *out) {
      // Skip the first second after each setting so the rate controller has settled.
      if (i >= 30 && i < 60) high += p.size();
      if (i >= 90) low += p.size();
      if (i >= 60 && has_type(p, 5)) ++idr_after_change;
    }
  }
  EXPECT_EQ(enc.settings.bitrate, 300'000u);
  EXPECT_EQ(idr_after_change, 0u);  // the same stream went on
  // A second at 3 Mbit/s against a second at 0.3 Mbit/s.
  EXPECT_GT(high, 4 * low) << high << " vs " << low;
  // One second at 300'000 bit/s with half as much again allowed: 450'000 bits, or just under
  // 56'250 bytes.
  EXPECT_LT(low * 8, 450'000u) << low;
}

TEST(H264Encoding, DrainTwiceAndEncodeAfterDrain) {
  H264Encoder enc = open_quietly(small_settings());
  Frames frames = Frames::make(kW, kH);
  ASSERT_TRUE(encode_frame(enc, frames.next(), 0, 333'333));
  ASSERT_TRUE(drain_encoder(enc));
  EXPECT_FALSE(enc.streaming);
  // Draining a drained encoder succeeds with no packets, so a caller need not remember whether it
  // has done so.
  auto second = drain_encoder(enc);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  // A late frame is dropped without an error: the call succeeds and its list is empty.
  auto after = encode_frame(enc, frames.next(), 333'333, 333'333);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST(H264Encoding, PictureOfAnotherSizeIsRefused) {
  H264Encoder enc = open_quietly(small_settings());
  // The converter is built for 322 pixels too, so the picture itself is valid and only differs
  // from the encoder's size.
  Frames other = Frames::make(kW + 2, kH);
  auto out = encode_frame(enc, other.next(), 0, 333'333);
  EXPECT_FALSE(out);
}

TEST(H264Encoding, OddSizeIsEncodedEven) {
  H264Encoder enc = open_quietly({kW + 1, kH + 1, 30, 1'000'000, 1});
  // 321 × 193 is rounded down to 320 × 192, and the encoder's settings hold the size in use rather
  // than the one asked for.
  EXPECT_EQ(enc.settings.width, kW);
  EXPECT_EQ(enc.settings.height, kH);
}

}  // namespace
}  // namespace sorvan::video
