/*
 * Pins down the arithmetic behind the video pipeline: limits on settings, when a new bitrate is
 * passed on, what a failed send leads to, the statistics window and frame pacing. The tests feed
 * in literal rates, times and ticks, except the last one, which reads the real performance
 * counter. For pacing, start_frame_pacer fixes the start and the ticks per frame, slot_target
 * places a slot, pace_step picks the next way to wait, and wait_for_next_slot hands out the slot
 * indices.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "video/frame_pacer.h"
#include "video/pipeline_rules.h"

namespace sorvan::video {
namespace {

using std::chrono::milliseconds;

TEST(PipelineSettingsLimits, Table) {
  struct Case {
    PipelineSettings in;
    PipelineSettings want;
  };
  // Width and height become even and stay within 16 to 8192, fps within 1 to 240 and bitrate
  // within 250'000 to 100'000'000; the keyframe interval is at least 1. Odd sizes round down, as
  // 1281 to 1280, but 15 rises to the minimum of 16.
  const Case cases[] = {
      {{1920, 1080, 60, 4'000'000, 4}, {1920, 1080, 60, 4'000'000, 4}},
      {{15, 9, 0, 1000, 0}, {16, 16, 1, 250'000, 1}},
      {{1281, 721, 1000, 4'000'000'000u, 4}, {1280, 720, 240, 100'000'000, 4}},
      {{17, 18, 240, 250'001, 1}, {16, 18, 240, 250'001, 1}},
      {{8191, 8193, 60, 1000, 1}, {8190, 8192, 60, 250'000, 1}},
      {{4294967295, 65534, 60, 1000, 1}, {8192, 8192, 60, 250'000, 1}},
  };
  for (const Case& c : cases) {
    const PipelineSettings got = limit_pipeline_settings(c.in);
    EXPECT_EQ(got.width, c.want.width);
    EXPECT_EQ(got.height, c.want.height);
    EXPECT_EQ(got.fps, c.want.fps);
    EXPECT_EQ(got.bitrate, c.want.bitrate);
    EXPECT_EQ(got.keyframe_interval, c.want.keyframe_interval);
  }
  EXPECT_EQ(frame_duration_100ns(1), 10'000'000);
  // 10'000'000 / 60 is 166'666.67; the fraction is cut off, not rounded.
  EXPECT_EQ(frame_duration_100ns(60), 166'666);
  EXPECT_EQ(frame_duration_100ns(240), 41'666);
}

TEST(BitrateRule, TenPercentOfTheCurrentBitrate) {
  struct Case {
    uint32_t current, requested;
    bool applied;
    uint32_t encoder, now_current;
  };
  // A change counts when it exceeds a tenth of the current rate: at 4'000'000 a step of exactly
  // 400'000 is ignored and 400'001 is applied. In the last row the encoder gets the capped
  // 100'000'000 while the current rate records the request of 150'000'000, so the same request
  // again is no change.
  const Case cases[] = {
      {4'000'000, 4'400'000, false, 0, 0},  // exactly 10 % up
      {4'000'000, 3'600'000, false, 0, 0},  // exactly 10 % down
      {4'000'000, 4'400'001, true, 4'400'001, 4'400'001},
      {4'000'000, 3'599'999, true, 3'599'999, 3'599'999},
      {4'000'000, 4'000'000, false, 0, 0},
      {4'000'000, 200'000, false, 0, 0},  // below 250000
      {300'000, 249'999, false, 0, 0},
      {1'000'000, 250'000, true, 250'000, 250'000},
      {4'000'000, 150'000'000, true, 100'000'000, 150'000'000},
  };
  for (const Case& c : cases) {
    const auto change = bitrate_change(c.current, c.requested);
    ASSERT_EQ(change.has_value(), c.applied) << c.current << " -> " << c.requested;
    // Rows that apply nothing have no change to read, so their zeros are placeholders.
    if (change) {
      EXPECT_EQ(change->encoder_bitrate, c.encoder);
      EXPECT_EQ(change->current_bitrate, c.now_current);
    }
  }
}

// The second argument says whether the frame was a keyframe. Losing one leaves the P-frames after
// it without their reference, so a new one is needed. A closed channel has no reader left, so it
// stops the pipeline and asks for nothing.
TEST(SendRule, FullDropsAndAsksForKeyframeOnlyWhenOneWasLost) {
  EXPECT_FALSE(send_outcome(base::SendResult::sent, true).request_keyframe);
  EXPECT_FALSE(send_outcome(base::SendResult::sent, true).stop);
  EXPECT_TRUE(send_outcome(base::SendResult::full, true).request_keyframe);
  EXPECT_FALSE(send_outcome(base::SendResult::full, false).request_keyframe);
  EXPECT_FALSE(send_outcome(base::SendResult::full, true).stop);
  EXPECT_TRUE(send_outcome(base::SendResult::closed, false).stop);
  EXPECT_FALSE(send_outcome(base::SendResult::closed, true).request_keyframe);
}

// add takes the running byte total, not the size of one frame. The result is the newest total
// minus the oldest one kept, over the time between them.
TEST(StatsWindowRule, KeepsAboutTheLastSecond) {
  const base::Instant t0{};
  StatsWindow w(t0);
  // 1000 bytes every 250 ms.
  StatsWindow::Rate r = w.add(t0 + milliseconds(250), 1000);
  EXPECT_EQ(r.bytes, 1000u);
  EXPECT_DOUBLE_EQ(r.seconds, 0.25);
  r = w.add(t0 + milliseconds(500), 2000);
  r = w.add(t0 + milliseconds(750), 3000);
  r = w.add(t0 + milliseconds(1000), 4000);
  EXPECT_EQ(r.bytes, 4000u);
  EXPECT_DOUBLE_EQ(r.seconds, 1.0);
  // Second-oldest (250 ms) is exactly 1 s old at 1250 ms: the start sample goes.
  r = w.add(t0 + milliseconds(1250), 5000);
  // The oldest sample is now the one at 250 ms, so 5000 - 1000 bytes over 1250 - 250 ms.
  EXPECT_EQ(r.bytes, 4000u);
  EXPECT_DOUBLE_EQ(r.seconds, 1.0);
  // A long gap: everything but the last two samples goes, the window spans the gap.
  r = w.add(t0 + milliseconds(9000), 5500);
  // The samples at 1250 ms and 9000 ms remain: 5500 - 5000 bytes over 7.75 s.
  EXPECT_EQ(r.bytes, 500u);
  EXPECT_DOUBLE_EQ(r.seconds, 7.75);
}

TEST(StatsWindowRule, NoTimeAndNoBytesStayFinite) {
  const base::Instant t0{};
  StatsWindow w(t0);
  const StatsWindow::Rate r = w.add(t0, 0);
  EXPECT_EQ(r.bytes, 0u);
  // Elapsed time has a floor of one millisecond, so a rate computed from it never divides by zero.
  EXPECT_DOUBLE_EQ(r.seconds, 0.001);
}

TEST(FramePacerRule, AbsoluteSlots) {
  const FramePacer p = start_frame_pacer(60, 1'000'000'000, 5000);
  EXPECT_EQ(p.frequency, 1'000'000'000);
  EXPECT_NEAR(p.ticks_per_frame, 16'666'666.67, 0.01);
  EXPECT_EQ(slot_target(p.start, 0, p.ticks_per_frame), 5000);
  EXPECT_EQ(slot_target(p.start, 1, p.ticks_per_frame), 5000 + 16'666'666);
  // Multiplying before cutting the fraction gives 50'000'000; adding three cut slots would give
  // 49'999'998 and drift further with each frame.
  EXPECT_EQ(slot_target(p.start, 3, p.ticks_per_frame), 5000 + 50'000'000);
  // Slot i depends on i alone, never on when earlier frames finished.
  EXPECT_EQ(slot_target(p.start, 600, p.ticks_per_frame), 5000 + 10'000'000'000);
  // Zero fps and zero frequency are both raised to 1, which keeps the divisions defined.
  EXPECT_EQ(start_frame_pacer(0, 1, 0).ticks_per_frame, 1.0);
  EXPECT_EQ(start_frame_pacer(30, 0, 0).frequency, 1);
}

TEST(FramePacerRule, SaturatesAndNanIsZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Signed overflow and converting an out-of-range double to an integer are undefined in C++, so
  // the result has to be clamped before either can happen.
  EXPECT_EQ(slot_target(kMax - 10, 1'000'000, 1e9), kMax);
  EXPECT_EQ(slot_target(0, 1, -1e300), kMin);
  EXPECT_EQ(slot_target(0, 1, std::nan("")), 0);
  EXPECT_EQ(slot_target(0, 0, std::numeric_limits<double>::infinity()), 0);  // 0 × inf is NaN
}

TEST(FramePacerRule, WaitSteps) {
  // At this frequency one tick is one nanosecond, so target and now read as nanoseconds.
  constexpr int64_t kF = 1'000'000'000;
  struct Case {
    int64_t target, now;
    PaceStep::Kind kind;
    int64_t sleep_ms;
  };
  const Case cases[] = {
      {100, 100, PaceStep::done, 0},            // on time
      {100, 5'000'000'000, PaceStep::done, 0},  // late: no wait at all
      {1'000'000, 1, PaceStep::yield, 0},       // under 1 ms: one yield
      {1'000'000, 0, PaceStep::sleep, 1},       // exactly 1 ms
      {16'600'000, 0, PaceStep::sleep, 16},     // whole milliseconds, rounded down
      {3'999'999, 0, PaceStep::sleep, 3},
  };
  for (const Case& c : cases) {
    const PaceStep s = pace_step(c.target, c.now, kF);
    EXPECT_EQ(s.kind, c.kind) << c.target << " " << c.now;
    EXPECT_EQ(s.sleep_ms, c.sleep_ms) << c.target << " " << c.now;
  }
}

TEST(FramePacerRule, LateLoopCatchesUpWithoutSkipping) {
  // A start far in the past: every slot up to now is already due, so each wait returns at once
  // and the indices still run 0, 1, 2, … with none skipped.
  FramePacer p = start_frame_pacer(60, base::performance_frequency(),
                                   base::performance_counter() - base::performance_frequency());
  // The start lies one second back and slot 29 is due 29/60 s after it, so about half a second is
  // spare before a wait could block.
  for (uint64_t i = 0; i < 30; ++i) EXPECT_EQ(wait_for_next_slot(p), i);
  EXPECT_EQ(p.next_index, 30u);
}

}  // namespace
}  // namespace sorvan::video
