// The Windows encoder path on this system: whatever Media Foundation offers, else OpenH264,
// fed with the real synthetic motion through the real converter.

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "video/h264_encoder.h"
#include "video/h264_profile.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr uint32_t kW = 320;
constexpr uint32_t kH = 192;

// Counts hits of the needle, overlapping ones included, so several on one line each count.
size_t count_lines(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The NAL units of an Annex B packet, without start codes.
std::vector<std::span<const uint8_t>> nal_units(std::span<const uint8_t> p) {
  // Holds the offset of the first byte after each 00 00 01.
  std::vector<size_t> starts;
  // Written as i + 2 < size because size - 2 would wrap around for a packet shorter than two
  // bytes.
  for (size_t i = 0; i + 2 < p.size(); ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this moves past the whole start code.
      i += 2;
    }
  }
  std::vector<std::span<const uint8_t>> out;
  for (size_t k = 0; k < starts.size(); ++k) {
    // In 00 00 01 67 AA 00 00 00 01 68 the starts are 3 and 9. The first unit ends at 9 - 3 = 6,
    // and dropping the zero at offset 5 leaves 67 AA. A NAL unit may not end in a zero byte, so
    // nothing of its own is lost.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : p.size();
    while (end > starts[k] && p[end - 1] == 0) --end;  // the next 4-byte start code's zero
    // Empty units are left out, so callers may read u[0] of whatever they get.
    if (end > starts[k]) out.push_back(p.subspan(starts[k], end - starts[k]));
  }
  return out;
}

std::vector<int> nal_types(std::span<const uint8_t> p) {
  std::vector<int> out;
  // The low five bits of the header are the type: 0x67 gives 7 (SPS) and 0x65 gives 5 (IDR slice).
  for (auto u : nal_units(p)) out.push_back(u[0] & 0x1F);
  return out;
}

bool has_type(const EncodedPacket& p, int type) {
  const auto t = nal_types(p);
  return std::find(t.begin(), t.end(), type) != t.end();
}

struct Frames {
  SyntheticSource source;
  Nv12Converter converter;
  uint64_t index = 0;
  static Frames make(uint32_t w, uint32_t h) {
    // Same size in and out, so no scaling. The results are dereferenced unchecked and must
    // therefore exist for the given size.
    return Frames{*create_synthetic_source(w, h), *create_nv12_converter(w, h, w, h, 30)};
  }
  Nv12Image next() {
    // The index lives in the struct, so the motion carries on when the same object is used for
    // several batches of frames.
    render_synthetic_frame(source, index++);
    return *convert_to_nv12(converter, canvas_image(source));
  }
};

// A one-second interval at 30 fps makes a GOP of 30 frames, which the keyframe tests below count
// on.
EncoderSettings small_settings(H264Profile profile = H264Profile::high) {
  return {kW, kH, 30, 1'000'000, 1, profile};
}

// OpenH264 itself, whatever else the system has: its output is one access unit per frame.
H264Encoder open_quietly(EncoderSettings s) {
  CaptureStderr();
  // The hardware list is empty and the software list holds just the last candidate, so no other
  // encoder can be picked. The first selection test checks that this last candidate is OpenH264.
  auto e = open_h264_encoder_from(GpuDevice{"test", 0, {}, false, {}}, {},
                                  {software_encoder_candidates().back()}, s);
  GetCapturedStderr();
  EXPECT_TRUE(e) << e.error().diagnostic();
  return std::move(*e);
}

// Packets of `n` frames, one list entry per frame (possibly empty), then the drain's.
std::vector<std::vector<EncodedPacket>> encode_frames(H264Encoder& e, Frames& f, int n,
                                                      int force_at = -1) {
  std::vector<std::vector<EncodedPacket>> out;
  for (int i = 0; i < n; ++i) {
    // The default of -1 matches no frame, so nothing is forced unless a caller asks.
    if (i == force_at) force_keyframe(e);
    // Widened before multiplying: as an int the product would overflow from frame 6443 on.
    auto p = encode_frame(e, f.next(), int64_t{i} * 333'333, 333'333);
    EXPECT_TRUE(p) << p.error().diagnostic();
    // A failed frame still adds an empty entry, so the index in the list stays the frame number.
    // Draining is left to the caller.
    out.push_back(p ? std::move(*p) : std::vector<EncodedPacket>{});
  }
  return out;
}

TEST(EncoderSelection, SoftwareComesLastWithOneWarningAndOpenH264IsTheLastResort) {
  const auto software = software_encoder_candidates();
  ASSERT_FALSE(software.empty());
  EXPECT_EQ(software.back().codec, "openh264");
  EXPECT_TRUE(software.back().name.starts_with("OpenH264 ")) << software.back().name;
  // Listed before the capture starts, so the captured text holds just what opening the encoder
  // prints.
  const auto hardware = hardware_encoder_candidates();
  CaptureStderr();
  auto e = open_h264_encoder(GpuDevice{"test", 0, {}, false, {}}, 0, small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(e) << e.error().diagnostic();
  if (e->is_hardware) GTEST_SKIP() << "a hardware encoder opened here: " << e->name;
  EXPECT_EQ(count_lines(err,
                        "[sorvan-native] no hardware H.264 encoder opened, encoding in "
                        "software with " +
                            software.front().name + "\n"),
            1u)
      << err;
  // As many skipped lines as hardware candidates means that the first software candidate, the one
  // named in the warning, opened without a failure.
  EXPECT_EQ(count_lines(err, "skipped: "), hardware.size()) << err;
  EXPECT_FALSE(e->is_async);
  EXPECT_TRUE(e->streaming);
}

TEST(EncoderSelection, FirstFailsSecondOpensOneSkippedLine) {
  const EncoderCandidate openh264 = software_encoder_candidates().back();
  CaptureStderr();
  // No transform has this name, so the first candidate fails on any machine and the second must
  // take over.
  auto e = open_h264_encoder_from(GpuDevice{}, {{"Missing Hardware MFT", "mft_hardware"}},
                                  {openh264}, small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_TRUE(e) << e.error().diagnostic();
  EXPECT_EQ(e->name, openh264.name);
  EXPECT_EQ(count_lines(err, "[sorvan-native] MFT 'Missing Hardware MFT' skipped: "), 1u) << err;
  // Counting the bare word shows that OpenH264 itself was not skipped.
  EXPECT_EQ(count_lines(err, "skipped"), 1u) << err;
}

TEST(EncoderSelection, NothingOpensGivesTheLastErrorAndNoCandidatesTheFixedOne) {
  CaptureStderr();
  // Neither name exists, so the hardware and the software candidate each leave a skipped line.
  auto e = open_h264_encoder_from(GpuDevice{}, {{"A", "mft_hardware"}}, {{"B", "mft_software"}},
                                  small_settings());
  const std::string err = GetCapturedStderr();
  ASSERT_FALSE(e);
  EXPECT_EQ(count_lines(err, "skipped"), 2u) << err;
  CaptureStderr();
  auto none = open_h264_encoder_from(GpuDevice{}, {}, {}, small_settings());
  GetCapturedStderr();
  ASSERT_FALSE(none);
  // With no candidates there is no last failure to pass on, so the error is a fixed one with the
  // code E_FAIL.
  EXPECT_EQ(none.error().code, 0x80004005);
  EXPECT_EQ(none.error().message, "No compatible hardware H.264 Media Foundation encoder found");
}

TEST(EncoderSelection, WhatIsChosenHereEncodesEveryFrameOnceDrained) {
  CaptureStderr();
  auto e = open_h264_encoder(GpuDevice{"test", 0, {}, false, {}}, 0, small_settings());
  GetCapturedStderr();
  ASSERT_TRUE(e) << e.error().diagnostic();
  Frames f = Frames::make(kW, kH);
  // The encoder chosen here may hold frames back, so packets are counted in total after the drain
  // and not frame by frame.
  auto frames = encode_frames(*e, f, 40);
  auto drained = drain_encoder(*e);
  ASSERT_TRUE(drained) << drained.error().diagnostic();
  // The drained packets go in as a 41st entry, which keeps them behind those of the frames.
  frames.push_back(std::move(*drained));
  std::vector<EncodedPacket> all;
  for (auto& list : frames)
    for (auto& p : list) all.push_back(std::move(p));
  ASSERT_EQ(all.size(), 40u) << e->name;
  // The first packet needs the SPS and an IDR slice, or a receiver could not start decoding there.
  EXPECT_TRUE(has_type(all.front(), 7)) << e->name;
  EXPECT_TRUE(has_type(all.front(), 5)) << e->name;
}

TEST(EncoderSelection, ProbeNamesAnEncoderThatCanBeChosen) {
  std::vector<std::string> known;
  for (const auto& c : hardware_encoder_candidates()) known.push_back(c.name);
  for (const auto& c : software_encoder_candidates()) known.push_back(c.name);
  const std::string name = probe_encoder_name();
  EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name;
}

TEST(H264Encoding, EachProfileIsWhatTheSpsSays) {
  for (const H264Profile profile : {H264Profile::constrained_baseline, H264Profile::main,
                                    H264Profile::high, H264Profile::constrained_high}) {
    H264Encoder e = open_quietly(small_settings(profile));
    Frames f = Frames::make(kW, kH);
    const auto frames = encode_frames(e, f, 3);
    ASSERT_FALSE(frames[0].empty()) << h264_profile_name(profile);
    const EncodedPacket& first = frames[0][0];
    // The SPS is the very first unit, so no access unit delimiter comes before it.
    EXPECT_EQ(nal_types(first).front(), 7);
    EXPECT_TRUE(has_type(first, 8));
    EXPECT_TRUE(has_type(first, 5));
    // The span looks into the packet's bytes, not into the temporary list from nal_units, so it
    // stays valid after the loop.
    std::span<const uint8_t> sps;
    for (auto u : nal_units(first))
      if ((u[0] & 0x1F) == 7) sps = u;
    ASSERT_GE(sps.size(), 4u);
    EXPECT_EQ(sps[1], h264_profile_idc(profile)) << h264_profile_name(profile);
    const uint8_t flags = h264_constraint_flags(profile);
    // Masked, so extra flags set by the encoder are accepted. For a profile whose flags are 0 this
    // holds for any byte.
    EXPECT_EQ(sps[2] & flags, flags) << h264_profile_name(profile);
    if (profile == H264Profile::constrained_baseline) {
      // Spelled out as a literal, so a wrong value from h264_constraint_flags could not hide a
      // missing flag.
      EXPECT_EQ(sps[2] & 0xC0, 0xC0);
    }
  }
}

TEST(H264Encoding, OneAccessUnitPerFrameIdrEveryGop) {
  H264Encoder e = open_quietly(small_settings());
  Frames f = Frames::make(kW, kH);
  const auto frames = encode_frames(e, f, 65);
  std::vector<int> idr_at;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size(), 1u) << "frame " << i;  // the caller paces; nothing is skipped
    if (has_type(frames[i][0], 5)) idr_at.push_back(static_cast<int>(i));
    // Slices (1 and 5), SEI (6), SPS (7) and PPS (8) are allowed; anything else, such as a
    // delimiter (9), fails.
    for (int t : nal_types(frames[i][0])) EXPECT_TRUE(t == 1 || t == 5 || (t >= 6 && t <= 8)) << t;
  }
  EXPECT_EQ(idr_at, (std::vector<int>{0, 30, 60}));  // one second at 30 fps
}

TEST(H264Encoding, ForcedKeyframeIsAnIdr) {
  H264Encoder e = open_quietly(small_settings());
  Frames f = Frames::make(kW, kH);
  // Frame 10 lies inside the first GOP of 30, so an IDR there can only come from the request. Its
  // neighbours 9 and 11 show that it is neither early nor repeated.
  const auto frames = encode_frames(e, f, 12, 10);
  ASSERT_EQ(frames[9].size(), 1u);
  ASSERT_EQ(frames[10].size(), 1u);
  EXPECT_FALSE(has_type(frames[9][0], 5));
  EXPECT_TRUE(has_type(frames[10][0], 5));
  EXPECT_FALSE(has_type(frames[11][0], 5));
}

// Sums the packet sizes from entry `from` to the end; a start past the end gives 0.
size_t bytes_of(const std::vector<std::vector<EncodedPacket>>& frames, size_t from) {
  size_t n = 0;
  for (size_t i = from; i < frames.size(); ++i)
    for (const auto& p : frames[i]) n += p.size();
  return n;
}

TEST(H264Encoding, BitrateChangeWhileRunningWithoutRestart) {
  constexpr uint32_t w = 640, h = 360;
  // The GOP is 300 frames and the test encodes 60 + 20 + 60 = 140, so no later periodic IDR
  // inflates the second measurement.
  H264Encoder e = open_quietly({w, h, 30, 1'000'000, 10, H264Profile::high});
  Frames f = Frames::make(w, h);
  // The first ten frames, with the large IDR among them, are left out, so this covers 50 frames.
  const size_t high = bytes_of(encode_frames(e, f, 60), 10);
  set_encoder_bitrate(e, 250'000);
  EXPECT_EQ(e.settings.bitrate, 250'000u);
  encode_frames(e, f, 20);  // the rate control settles
  const size_t low = bytes_of(encode_frames(e, f, 60), 0);
  // `low` sums 60 frames against the 50 in `high`, which makes the comparison stricter than the
  // plain ratio.
  EXPECT_LT(low * 2, high) << low << " vs " << high;
  // 60 frames at 30 fps are two seconds.
  const double low_bps = static_cast<double>(low) * 8 / 2;
  // The two bounds are 125'000 and 375'000 bit/s, that is between 31'250 and 93'750 bytes over the
  // two seconds.
  EXPECT_GT(low_bps, 250'000 * 0.5);
  EXPECT_LT(low_bps, 250'000 * 1.5);
  EXPECT_TRUE(e.streaming);
}

TEST(H264Encoding, DrainTwiceAndEncodeAfterDrain) {
  H264Encoder e = open_quietly(small_settings());
  Frames f = Frames::make(kW, kH);
  encode_frames(e, f, 3);
  ASSERT_TRUE(drain_encoder(e));
  EXPECT_FALSE(e.streaming);
  // A second drain is no error and yields nothing, and a frame offered afterwards is treated the
  // same way.
  auto again = drain_encoder(e);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  auto after = encode_frame(e, f.next(), 0, 333'333);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST(H264Encoding, PictureOfAnotherSizeIsRefused) {
  H264Encoder e = open_quietly(small_settings());
  // The converter produces a valid picture of 336 × 192, one macroblock wider than the encoder was
  // opened for.
  Frames f = Frames::make(kW + 16, kH);
  EXPECT_FALSE(encode_frame(e, f.next(), 0, 333'333));
}

}  // namespace
}  // namespace sorvan::video
