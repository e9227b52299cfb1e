/*
 * Pins the arithmetic that chooses and configures an H.264 encoder, with no encoder opened. Names
 * and vendor numbers give scores, the scores order the candidates, and requested settings are
 * brought into range before buffer size and GOP length are derived from them. Most tests are
 * tables whose rows sit on or next to a limit, so a change of a constant or of the rounding shows
 * up as a failing row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "video/h264_encoder.h"

namespace sorvan::video {
namespace {

TEST(EncoderMatchScore, Table) {
  struct Case {
    const char* name;
    uint32_t vendor;
    int score;
  };
  // The name gives 100 for NVIDIA, 80 for AMD or 60 for Intel, in any letter case, and a name that
  // fits the given vendor adds 500: Intel on Intel is 560. The bonus outweighs every name score,
  // so the machine's own vendor wins. A name with both NVIDIA and AMD takes 100, and the AMD
  // vendor lifts it to 600.
  const Case cases[] = {
      {"NVIDIA NVENC H.264 encoder", kVendorNvidia, 600},
      {"Intel Quick Sync H.264", kVendorNvidia, 60},
      {"Intel Quick Sync H.264", kVendorIntel, 560},
      {"NVIDIA NVENC H.264 encoder", kVendorIntel, 100},
      {"nvidia lower case", 0, 100},
      {"AMD AMF H.264", 0, 80},
      {"intel qsv", 0, 60},
      {"libx264", 0, 0},
      {"AMF H.264 Encoder", kVendorAmd, 500},  // vendor bonus, no name bonus
      {"AMD H.264 Encoder", kVendorAmd, 580},
      {"amd vce", kVendorAmd, 580},
      {"AMF H.264 Encoder", kVendorNvidia, 0},
      {"NVIDIA and AMD", kVendorAmd, 600},  // the first name rule that applies
      {"", kVendorIntel, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoder_match_score(c.name, c.vendor), c.score) << c.name << " " << c.vendor;
  }
}

TEST(EncoderProbeScore, Table) {
  EXPECT_EQ(encoder_probe_score("NVIDIA NVENC"), 100);
  EXPECT_EQ(encoder_probe_score("AMD"), 80);
  // Unlike the match score, this one takes AMF alone as AMD, ignores the vendor and gives an
  // unknown name 20 instead of 0.
  EXPECT_EQ(encoder_probe_score("h264_amf"), 80);
  EXPECT_EQ(encoder_probe_score("Intel QSV"), 60);
  EXPECT_EQ(encoder_probe_score("VAAPI"), 20);
  EXPECT_EQ(encoder_probe_score(""), 20);
}

// Reduces the ranking to codec names for easy comparison. The list is taken by value, so the
// caller's copy can be ranked again for another vendor.
std::vector<std::string> order(std::vector<EncoderCandidate> found, uint32_t vendor) {
  std::vector<std::string> out;
  for (const auto& c : rank_encoder_candidates(std::move(found), vendor)) out.push_back(c.codec);
  return out;
}

TEST(EncoderRanking, OwnVendorFirstEqualScoresKeepOrder) {
  const std::vector<EncoderCandidate> found = {
      {"VAAPI H.264", "h264_vaapi"},        {"Intel QSV H.264", "h264_qsv"},
      {"NVIDIA NVENC H.264", "h264_nvenc"}, {"V4L2 H.264", "h264_v4l2m2m"},
      {"AMD AMF H.264", "h264_amf"},
  };
  EXPECT_EQ(order(found, kVendorNvidia),
            (std::vector<std::string>{"h264_nvenc", "h264_amf", "h264_qsv", "h264_vaapi",
                                      "h264_v4l2m2m"}));
  // Quick Sync scores 500 + 60 and leads; the others have only their name scores of 100 and 80.
  // VAAPI and V4L2 both score 0 and stay in the order in which they were found.
  EXPECT_EQ(order(found, kVendorIntel),
            (std::vector<std::string>{"h264_qsv", "h264_nvenc", "h264_amf", "h264_vaapi",
                                      "h264_v4l2m2m"}));
  EXPECT_EQ(order(found, kVendorAmd),
            (std::vector<std::string>{"h264_amf", "h264_nvenc", "h264_qsv", "h264_vaapi",
                                      "h264_v4l2m2m"}));
  EXPECT_EQ(order(found, 0), (std::vector<std::string>{"h264_nvenc", "h264_amf", "h264_qsv",
                                                       "h264_vaapi", "h264_v4l2m2m"}));
}

TEST(EncoderProbe, FirstOfTheHighestScore) {
  // The result is an index into the list, and -1 says that the list is empty.
  EXPECT_EQ(best_probe_candidate({}), -1);
  EXPECT_EQ(best_probe_candidate({{"VAAPI", "a"}, {"v4l2", "b"}}), 0);
  EXPECT_EQ(best_probe_candidate({{"Intel", "a"}, {"AMF", "b"}, {"AMD", "c"}, {"NVIDIA", "d"}}), 3);
  // Both score 80, and a tie goes to the earlier entry.
  EXPECT_EQ(best_probe_candidate({{"AMD one", "a"}, {"AMF two", "b"}}), 0);
}

TEST(EncoderSettingsLimits, Table) {
  struct Case {
    EncoderSettings in;
    EncoderSettings want;
  };
  // Sizes are rounded down to even and raised to at least 16: 1921 becomes 1920, 17 and 15 both
  // become 16. The frame rate stays within 1 to 240 and the bit rate within 250,000 to
  // 100,000,000. A keyframe interval of 0 becomes 1, while 9 passes unchanged.
  const Case cases[] = {
      {{1921, 1081, 60, 8'000'000, 1}, {1920, 1080, 60, 8'000'000, 1}},
      {{15, 9, 0, 1000, 0}, {16, 16, 1, 250'000, 1}},
      {{17, 17, 1000, 250'001, 4}, {16, 16, 240, 250'001, 4}},
      {{18, 0, 240, 250'000, 2}, {18, 16, 240, 250'000, 2}},
      {{4000, 3000, 241, 4'000'000'000u, 9}, {4000, 3000, 240, 100'000'000, 9}},
  };
  for (const Case& c : cases) {
    const EncoderSettings got = limit_encoder_settings(c.in);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.fps, c.want.fps);
    EXPECT_EQ(got.bitrate, c.want.bitrate);
    EXPECT_EQ(got.keyframe_interval, c.want.keyframe_interval);
  }
}

TEST(EncoderSettingsLimits, BufferAndGop) {
  // The buffer holds half a second of stream, bitrate / 16 in bytes, but at least 65536: 250,000 /
  // 16 is 15,625 and is raised, while 8,000,000 / 16 = 500,000 stands.
  EXPECT_EQ(vbv_buffer_bytes(250'000), 65536u);
  EXPECT_EQ(vbv_buffer_bytes(1'048'576), 65536u);  // exactly 65536 is not above it
  EXPECT_EQ(vbv_buffer_bytes(1'048'592), 65537u);
  EXPECT_EQ(vbv_buffer_bytes(8'000'000), 500'000u);
  // Frame rate times keyframe interval in seconds: 60 × 4 = 240. In the next line the interval of
  // 0 has first been raised to 1, which gives 30.
  EXPECT_EQ(gop_length(limit_encoder_settings({1920, 1080, 60, 8'000'000, 4})), 240u);
  EXPECT_EQ(gop_length(limit_encoder_settings({1920, 1080, 30, 8'000'000, 0})), 30u);
}

TEST(SoftwareEncoderThreads, OnePer1080pAt40FpsAtMostOnePerCore) {
  struct Case {
    uint32_t w, h, fps, cores, want;
  };
  // Pixels per second are divided by those of 1080p at 40 fps and rounded up. 1080p60 is 1.5 and
  // takes 2 threads, 2160p60 is 6, and on four cores that is cut to 4. Even with zero cores or
  // zero fps the result is at least 1.
  const Case cases[] = {
      {1920, 1080, 60, 16, 2},  {1920, 1080, 60, 1, 1},  {1920, 1080, 40, 16, 1},
      {1920, 1080, 41, 16, 2},  {1920, 1080, 30, 16, 1}, {1920, 1080, 60, 0, 1},
      {1280, 720, 60, 16, 1},   {2560, 1440, 60, 16, 3}, {3840, 2160, 60, 32, 6},
      {3840, 2160, 60, 4, 4},   {16, 16, 240, 8, 1},     {1920, 1080, 0, 8, 1},
      {1920, 1080, 240, 16, 6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(software_encoder_threads(c.w, c.h, c.fps, c.cores), c.want)
        << c.w << "x" << c.h << "@" << c.fps << " on " << c.cores;
  }
}

TEST(SoftwareEncoderTuning, SuperfastZeroLatencySliceThreads) {
  // The thread count of 2 follows the rule above: 1.5 rounded up, well within eight cores.
  const SoftwareTuning t = software_tuning(1920, 1080, 60, 8);
  EXPECT_EQ(t, (SoftwareTuning{"superfast", "zerolatency", 2, true, false, true}));
  // 720p30 is a third of one thread's share, so a single thread remains.
  EXPECT_EQ(software_tuning(1280, 720, 30, 8).threads, 1u);
}

}  // namespace
}  // namespace sorvan::video
