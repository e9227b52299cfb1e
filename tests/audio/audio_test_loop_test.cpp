#include "audio/audio_test_loop.h"

#include <gtest/gtest.h>

#include <chrono>

#include "audio/audio_test_report.h"
#include "audio/fake_capture.h"

namespace sorvan::audio {
namespace {

using std::chrono::milliseconds;
using testing::DrainStep;
using testing::FakeClock;
using testing::ScriptedCapture;

TEST(AudioTestLoop, TickCountHasAFloorOfTenTicks) {
  const std::pair<uint32_t, uint64_t> cases[] = {
      {1000, 50}, {100, 10}, {0, 10},   {1010, 50},
      {200, 10},  {219, 10}, {220, 11}, {4294967295u, 214748364}};
  for (const auto& [ms, ticks] : cases) EXPECT_EQ(audio_test_tick_count(ms), ticks) << ms;
}

TEST(AudioTestLoop, SleepsToMarksFromTheStartAndCountsOnePacketPerTick) {
  FakeClock clock;
  clock.advance(milliseconds(1000));
  const base::Instant start = clock.now();
  std::deque<DrainStep> script;
  for (int i = 0; i < 50; ++i) script.push_back(DrainStep{{}, 0, false, milliseconds(3)});
  ScriptedCapture capture(clock, std::move(script));
  const auto figures = run_audio_test_loop(capture, clock, 1000);
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(figures->packets_emitted_20ms, 50u);
  ASSERT_EQ(clock.sleeps.size(), 50u);
  for (size_t k = 0; k < clock.sleeps.size(); ++k)
    EXPECT_EQ(clock.sleeps[k], start + milliseconds(20 * (k + 1)));
  // Up to the end of the last tick's work.
  EXPECT_DOUBLE_EQ(figures->duration_seconds, 1.003);
  // Nothing was captured: every tick was padded entirely.
  EXPECT_EQ(figures->silence_keepalive_frames, 50u * 960);
  EXPECT_EQ(figures->captured_audio_frames, 0u);
}

TEST(AudioTestLoop, ALateTickDoesNotSleep) {
  FakeClock clock;
  ScriptedCapture capture(clock, std::deque<DrainStep>{DrainStep{{}, 0, false, milliseconds(75)}});
  ASSERT_TRUE(run_audio_test_loop(capture, clock, 200).has_value());
  // Ticks 2 to 4 found their marks (40, 60, 80 ms) passed at 95 ms; tick 5 sleeps to 100 ms.
  ASSERT_EQ(clock.sleeps.size(), 7u);
  EXPECT_EQ(clock.sleeps[0], base::Instant{} + milliseconds(20));
  EXPECT_EQ(clock.sleeps[1], base::Instant{} + milliseconds(100));
}

struct FigureCase {
  const char* name;
  std::vector<DrainStep> drains;  // one per tick, then nothing
  uint32_t ms;
  uint64_t captured_frames;
  uint64_t silence_frames;
  uint64_t non_zero;
  uint32_t peak;
};

class AudioTestCounters : public ::testing::TestWithParam<FigureCase> {};

TEST_P(AudioTestCounters, CountAsTheyShould) {
  const FigureCase& c = GetParam();
  FakeClock clock;
  ScriptedCapture capture(clock, std::deque<DrainStep>(c.drains.begin(), c.drains.end()));
  const auto figures = run_audio_test_loop(capture, clock, c.ms);
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(figures->captured_audio_frames, c.captured_frames);
  EXPECT_EQ(figures->silence_keepalive_frames, c.silence_frames);
  EXPECT_EQ(figures->non_zero_samples, c.non_zero);
  EXPECT_EQ(figures->peak_abs_i16, c.peak);
  EXPECT_EQ(figures->packets_emitted_20ms, audio_test_tick_count(c.ms));
}

std::vector<int16_t> pattern(size_t n, std::initializer_list<int16_t> values) {
  std::vector<int16_t> v;
  while (v.size() < n) {
    for (const int16_t x : values) {
      if (v.size() < n) v.push_back(x);
    }
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AudioTestCounters,
    ::testing::Values(
        // 1000 samples in the first tick: 460 frames of padding, then 9 empty ticks.
        FigureCase{"short_tick",
                   {DrainStep{pattern(1000, {0, 7, -7, 0})}},
                   200,
                   500,
                   460 + 9 * 960,
                   500,
                   7},
        // Silent buffers count as captured but never as sound.
        FigureCase{
            "silent_buffers", {DrainStep{{}, 960}, DrainStep{{}, 960}}, 200, 1920, 8 * 960, 0, 0},
        // -32768 counts as 32768.
        FigureCase{"full_scale",
                   {DrainStep{pattern(1920, {-32768, 32767})}},
                   200,
                   960,
                   9 * 960,
                   1920,
                   32768},
        // 12000 samples at once are never trimmed: six full packets, then 480 samples left.
        FigureCase{"backlog_kept",
                   {DrainStep{pattern(12000, {1, -2})}},
                   200,
                   6000,
                   (1920 - 480) / 2 + 3 * 960,
                   12000,
                   2},
        // Samples and a silent stretch in the same tick fill one packet.
        FigureCase{
            "mixed", {DrainStep{pattern(960, {0, 0, 5, 0}), 480}}, 200, 960, 9 * 960, 240, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioTestLoop, ADrainErrorEndsTheTest) {
  FakeClock clock;
  int drains = 0;
  ScriptedCapture capture(
      clock, std::deque<DrainStep>{DrainStep{}, DrainStep{}, DrainStep{{}, 0, true}}, &drains);
  const auto figures = run_audio_test_loop(capture, clock, 1000);
  ASSERT_FALSE(figures.has_value());
  EXPECT_EQ(figures.error().message, "scripted failure");
  EXPECT_EQ(drains, 3);
}

TEST(AudioTestReport, MembersInOrder) {
  AudioTestReport report;
  report.mode = audio_test_mode_name(4321);
  report.target_pid = 4321;
  report.figures = {1.5, 75, 72000, 10, 2000, 32768};
  report.process_loopback_activated = true;
  const std::string expected =
      R"j({"mode":"pulse_process_loopback(pid=4321)","target_pid":4321,"sample_rate":48000,"channels":2,)j"
      R"j("bits_per_sample":16,"duration_seconds":1.5,"packets_emitted_20ms":75,"captured_audio_frames":72000,)j"
      R"j("silence_keepalive_frames":10,"non_zero_samples":2000,"peak_abs_i16":32768,)j"
      R"j("process_loopback_activated":true})j";
  EXPECT_EQ(base::to_compact_json(to_json(report)), expected);
  EXPECT_EQ(audio_test_mode_name(0), "pulse_system_loopback");
}

}  // namespace
}  // namespace sorvan::audio
