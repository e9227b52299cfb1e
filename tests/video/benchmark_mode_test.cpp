// --benchmark-encode run as the real program on the synthetic source.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "support/subprocess.h"

namespace sorvan::video {
namespace {

// Puts the extra arguments after the mode switch, runs the program and parses what it printed.
// Parsing is told not to throw: output that is not JSON gives a discarded value, which is not an
// object, so callers assert is_object() before reading keys.
base::Json run_benchmark(const std::vector<std::string>& extra) {
  std::vector<std::string> argv{SORVAN_NATIVE_EXE, "--benchmark-encode"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto r = sorvan::testing::run_command(argv, {"DISPLAY="});
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in a
  // function that returns one. The program's output is shown with the failure.
  EXPECT_EQ(r.status, 0) << r.out;
  return base::Json::parse(r.out, nullptr, false);
}

TEST(BenchmarkMode, ReportIsRealAndInOrder) {
  // No --fps is given, so the 60 frames expected below also pin the default rate.
  const base::Json j = run_benchmark({"--seconds", "1", "--width", "320", "--height", "180"});
  ASSERT_TRUE(j.is_object());
  // The keys are collected by iterating, so their order is compared too. That works only while the
  // JSON type keeps insertion order; a sorting one would put achieved_fps first.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"adapter_name",
                                            "encoder_name",
                                            "encoder_is_async",
                                            "capture_backend",
                                            "capture_mode",
                                            "width",
                                            "height",
                                            "target_fps",
                                            "target_bitrate_bps",
                                            "duration_seconds",
                                            "frames_submitted",
                                            "packets_emitted",
                                            "achieved_fps",
                                            "avg_gpu_convert_ms",
                                            "avg_gpu_encode_ms",
                                            "avg_total_frame_ms",
                                            "total_bytes",
                                            "actual_bitrate_bps",
                                            "nal_stats",
                                            "wgc_live_frames_acquired"}));
  EXPECT_EQ(j["capture_backend"], "SYNTHETIC");
  EXPECT_EQ(j["capture_mode"], "gpu_vram_synthetic_motion");
  EXPECT_EQ(j["wgc_live_frames_acquired"], 0);
  EXPECT_EQ(j["frames_submitted"], 60);
  EXPECT_EQ(j["packets_emitted"], 60);  // one access unit per frame, nothing held back
  // The derived figures below are recomputed from the reported duration, not from the requested
  // second. The lower bound keeps the divisions by it finite.
  const double duration = j["duration_seconds"];
  EXPECT_GE(duration, 0.001);
  // Sixty frames reported as taking 0.5 s must give 120 fps, for example.
  EXPECT_DOUBLE_EQ(j["achieved_fps"].get<double>(), 60 / duration);
  // The total is defined as the sum of the two averages, not as a separate measurement.
  EXPECT_DOUBLE_EQ(j["avg_total_frame_ms"].get<double>(),
                   j["avg_gpu_convert_ms"].get<double>() + j["avg_gpu_encode_ms"].get<double>());
  const uint64_t bytes = j["total_bytes"];
  EXPECT_GT(bytes, 0u);
  // The cast drops the fraction, so the sum is repeated with the same order of operations; a
  // difference in the last bit could otherwise land on the neighbouring integer. 30,000 bytes in
  // 0.5 s give 480,000 bits per second.
  EXPECT_EQ(j["actual_bitrate_bps"].get<uint64_t>(),
            static_cast<uint64_t>(static_cast<double>(bytes) * 8.0 / duration));
  const base::Json& n = j["nal_stats"];
  // The nested object has its own fixed key order, checked in the same way.
  std::vector<std::string> nal_keys;
  for (const auto& [k, v] : n.items()) nal_keys.push_back(k);
  EXPECT_EQ(nal_keys,
            (std::vector<std::string>{"total_nal_units", "sps_count", "pps_count", "idr_count",
                                      "non_idr_count", "sei_count", "other_count"}));
  // keyint 1 s at 60 fps over one second: exactly one IDR frame, each with its sets.
  EXPECT_EQ(n["sps_count"], 1);
  EXPECT_EQ(n["pps_count"], 1);
  // Only lower bounds for slices: an encoder may split a frame into several slices, each a NAL
  // unit of its own. One IDR frame and 59 others give at least 1 and 59.
  EXPECT_GE(n["idr_count"].get<uint64_t>(), 1u);
  EXPECT_GE(n["non_idr_count"].get<uint64_t>(), 59u);
  // The categories must add up to the total, so no unit is lost or counted twice.
  EXPECT_EQ(n["total_nal_units"].get<uint64_t>(),
            n["sps_count"].get<uint64_t>() + n["pps_count"].get<uint64_t>() +
                n["idr_count"].get<uint64_t>() + n["non_idr_count"].get<uint64_t>() +
                n["sei_count"].get<uint64_t>() + n["other_count"].get<uint64_t>());
}

// Runs the whole program once for each row and compares the settings it reports with the limited
// ones, so out-of-range arguments must still end in a normal report with exit status 0.
TEST(BenchmarkMode, SettingsAreLimited) {
  struct Case {
    std::vector<std::string> args;
    uint32_t width, height, fps, bitrate;
    uint64_t frames;
  };
  // Frame rates are held to 1 to 240, sizes to 16 to 8192 and bit rates to 250,000 to 100,000,000.
  // Odd sizes go down to the even number below: 1281 becomes 1280 and 33 becomes 32. Zero seconds
  // at 10 fps still expects ten frames, those of one full second.
  const Case cases[] = {
      {{"--fps", "0", "--width", "64", "--height", "64"}, 64, 64, 1, 8'000'000, 1},
      {{"--fps", "1000", "--width", "15", "--height", "9"}, 16, 16, 240, 8'000'000, 240},
      {{"--seconds", "0", "--fps", "10", "--width", "1281", "--height", "33"},
       1280,
       32,
       10,
       8'000'000,
       10},
      {{"--fps", "5", "--width", "32", "--height", "32", "--bitrate", "1000"},
       32,
       32,
       5,
       250'000,
       5},
      {{"--fps", "5", "--width", "32", "--height", "32", "--bitrate", "4000000000"},
       32,
       32,
       5,
       100'000'000,
       5},
      // Sizes beyond 8192 are clamped, not allocated (no length_error, no abort).
      {{"--fps", "1", "--width", "4294967294", "--height", "4294967294"},
       8192,
       8192,
       1,
       8'000'000,
       1},
      // A monitor that does not exist: the synthetic source, silently.
      {{"--fps", "5", "--width", "32", "--height", "32", "--monitor", "99"},
       32,
       32,
       5,
       8'000'000,
       5},
  };
  for (const Case& c : cases) {
    // The common duration goes first, so a row's own --seconds comes after it on the command line.
    std::vector<std::string> args{"--seconds", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const base::Json j = run_benchmark(args);
    // Failures are labelled with the row's second argument, the value of its first option, so each
    // row needs at least two arguments.
    ASSERT_TRUE(j.is_object()) << c.args[1];
    EXPECT_EQ(j["width"], c.width) << c.args[1];
    EXPECT_EQ(j["height"], c.height) << c.args[1];
    EXPECT_EQ(j["target_fps"], c.fps) << c.args[1];
    EXPECT_EQ(j["target_bitrate_bps"], c.bitrate) << c.args[1];
    EXPECT_EQ(j["frames_submitted"], c.frames) << c.args[1];
    EXPECT_EQ(j["capture_backend"], "SYNTHETIC") << c.args[1];
  }
}

}  // namespace
}  // namespace sorvan::video
