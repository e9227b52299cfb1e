/*
 * Checks the rules that tie a receiver's format line to the stream we send. Tables of inputs and
 * expected results cover the choice of profile and level cap, the SPS bytes that belong to a
 * profile, and the lowest level that fits a size, frame rate and bitrate. The last test patches
 * constraint flags into hand-written Annex B bytes. Everything is plain values, and no encoder is
 * opened.
 */
#include "video/h264_profile.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvan::video {
namespace {

struct FmtpCase {
  const char* fmtp;
  H264Profile profile;
  // Empty when the format line puts no limit on the level we may send.
  std::optional<uint8_t> level_cap;
};

TEST(H264Profile, TheAnswersFormatDecidesProfileAndLevelCap) {
  // profile-level-id is three hex bytes: profile, constraint flags, level. 640c1f reads as 100,
  // 0x0C and 31. With level-asymmetry-allowed=1 the level is no cap, while the last row, with 0,
  // keeps 0x0d = 13. Hex case and a space after the semicolon make no difference. An unsupported
  // profile still yields its level, but an id that cannot be read yields none.
  const FmtpCase cases[] = {
      {"level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f",
       H264Profile::constrained_high, std::nullopt},
      {"packetization-mode=1;profile-level-id=64001f", H264Profile::high, 31},
      {"profile-level-id=4D0032; packetization-mode=1", H264Profile::main, 50},
      {"level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
       H264Profile::constrained_baseline, std::nullopt},
      {"packetization-mode=1;profile-level-id=42001f", H264Profile::constrained_baseline, 31},
      // RFC 6184's default, 42000a, names no level of the receiver's own.
      {"packetization-mode=1", H264Profile::constrained_baseline, std::nullopt},
      {"", H264Profile::constrained_baseline, std::nullopt},
      // High 4:4:4 or broken ids are not ours to send: the safest profile.
      {"profile-level-id=f4001f", H264Profile::constrained_baseline, 31},
      {"profile-level-id=64zz1f", H264Profile::constrained_baseline, std::nullopt},
      {"profile-level-id=6400", H264Profile::constrained_baseline, std::nullopt},
      {"level-asymmetry-allowed=0;profile-level-id=640c0d", H264Profile::constrained_high, 13},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h264_profile_for_fmtp(c.fmtp), c.profile) << c.fmtp;
    EXPECT_EQ(h264_receiver_level_cap(c.fmtp), c.level_cap) << c.fmtp;
  }
}

TEST(H264Profile, SpsFieldsOfEachProfile) {
  EXPECT_EQ(h264_profile_idc(H264Profile::constrained_baseline), 66);
  EXPECT_EQ(h264_profile_idc(H264Profile::main), 77);
  EXPECT_EQ(h264_profile_idc(H264Profile::high), 100);
  // High and constrained high share profile_idc 100, so the flags below are what tells them apart.
  EXPECT_EQ(h264_profile_idc(H264Profile::constrained_high), 100);
  EXPECT_EQ(h264_constraint_flags(H264Profile::constrained_baseline), 0xC0);
  EXPECT_EQ(h264_constraint_flags(H264Profile::high), 0);
  EXPECT_EQ(h264_constraint_flags(H264Profile::constrained_high), 0x0C);
}

struct LevelCase {
  uint32_t width, height, fps, bitrate;
  H264Profile profile;
  // Ten times the level number, as in level_idc: 42 is level 4.2.
  uint8_t level;
};

TEST(H264Profile, LevelIsTheLowestWhoseLimitsHold) {
  // 1920 × 1080 is 120 × 68 = 8160 macroblocks. At 60 fps that makes 489'600 a second, which needs
  // 4.2; at 30 fps it makes 244'800, which fits 4.0 until 30 Mbit/s pushes it to 4.1. The last row
  // exceeds the limits of every level and gets the highest, 6.2.
  const LevelCase cases[] = {
      {1920, 1080, 60, 8'000'000, H264Profile::high, 42},
      {1920, 1080, 30, 4'000'000, H264Profile::high, 40},
      {1920, 1080, 30, 30'000'000, H264Profile::high, 41},
      {1280, 720, 30, 4'000'000, H264Profile::constrained_baseline, 31},
      {1280, 720, 60, 4'000'000, H264Profile::main, 32},
      {640, 360, 30, 1'000'000, H264Profile::constrained_baseline, 30},
      {320, 192, 30, 2'000'000, H264Profile::main, 20},
      // 15 Mbit/s exceeds 3.1's 14000 kbit/s for Main, not its 17500 for High.
      {1280, 720, 30, 15'000'000, H264Profile::main, 32},
      {1280, 720, 30, 15'000'000, H264Profile::high, 31},
      {3840, 2160, 60, 40'000'000, H264Profile::high, 52},
      // A side longer than sqrt(8 × MaxFS) macroblocks needs a higher level.
      {3840, 64, 30, 1'000'000, H264Profile::high, 40},
      {16, 16, 1, 250'000, H264Profile::high, 12},
      {16, 16, 1, 60'000, H264Profile::high, 10},
      {8192, 8192, 240, 100'000'000, H264Profile::high, 62},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h264_level_for(c.width, c.height, c.fps, c.bitrate, c.profile), c.level)
        << c.width << "x" << c.height << "@" << c.fps << " " << c.bitrate;
  }
  EXPECT_EQ(h264_level_name(42), "4.2");
  EXPECT_EQ(h264_level_name(31), "3.1");
}

TEST(H264Profile, MarkingSetsOnlyTheSpsConstraintByte) {
  std::vector<uint8_t> unit{0, 0, 0, 1,    0x09, 0xF0,                   // delimiter
                            0, 0, 0, 1,    0x67, 100,  0x00, 31,  0xAC,  // SPS
                            0, 0, 1, 0x68, 0xEE, 0x3C,                   // PPS
                            0, 0, 1, 0x65, 0x88, 0x00, 0x00, 0x03};      // IDR
  std::vector<uint8_t> expected = unit;
  // Offset 12 is the byte after the SPS header (10) and profile_idc (11); the other units must
  // stay as they are.
  expected[12] = 0x0C;
  mark_sps_constraints(unit, 0x0C);
  EXPECT_EQ(unit, expected);
  // A mask of 0 does not clear the bits set before: flags are added, not replaced.
  mark_sps_constraints(unit, 0);
  EXPECT_EQ(unit, expected);
  // A cut-off SPS (no level byte) and stray bytes are left alone.
  std::vector<uint8_t> cut{0, 0, 1, 0x67, 66, 0x00};
  mark_sps_constraints(cut, 0xC0);
  EXPECT_EQ(cut, (std::vector<uint8_t>{0, 0, 1, 0x67, 66, 0x00}));
  // Only the parameter sets in front of the picture: nothing is looked at past its first slice.
  std::vector<uint8_t> late{0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x67, 66, 0x00, 31, 0xAC};
  const std::vector<uint8_t> late_before = late;
  // The SPS here follows an IDR slice, so the scan has ended before reaching it.
  mark_sps_constraints(late, 0xC0);
  EXPECT_EQ(late, late_before);
  std::vector<uint8_t> empty;
  mark_sps_constraints(empty, 0xFF);
  std::vector<uint8_t> junk{0, 0, 1};
  // A start code with no byte after it has no header to read and is left alone.
  mark_sps_constraints(junk, 0xFF);
  EXPECT_EQ(junk, (std::vector<uint8_t>{0, 0, 1}));
}

}  // namespace
}  // namespace sorvan::video
