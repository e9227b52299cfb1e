#include <gtest/gtest.h>

#include "session/media_timing.h"
#include "session/opus_encoder.h"

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;
const base::Instant kBase = base::Instant{} + 1000s;

TEST(VideoRtpTimeline, NinetyKilohertzFromTheMediaBase) {
  VideoRtpTimeline timeline;
  EXPECT_EQ(timeline.next(kBase, kBase).rtp_time, 0u);
  EXPECT_EQ(timeline.next(kBase + 1s, kBase).rtp_time, 90'000u);
  // 16.666 ms is 1499.94 ticks: rounded down.
  EXPECT_EQ(timeline.next(kBase + 1s + 16'666'666ns, kBase).rtp_time, 91'499u);
}

TEST(VideoRtpTimeline, SameInstantGetsPlusOneAndEarlyFramesStartAtTheBase) {
  VideoRtpTimeline timeline;
  const VideoTimestamp early = timeline.next(kBase - 50ms, kBase);
  EXPECT_EQ(early.instant, kBase);
  EXPECT_EQ(early.rtp_time, 0u);
  EXPECT_EQ(timeline.next(kBase + 10ms, kBase).rtp_time, 900u);
  EXPECT_EQ(timeline.next(kBase + 10ms, kBase).rtp_time, 901u);
  EXPECT_EQ(timeline.next(kBase + 5ms, kBase).rtp_time, 902u);
}

TEST(RtpTicks, LongSessionsDoNotOverflow) {
  // 100 hours at 90 kHz.
  EXPECT_EQ(rtp_ticks_since(kBase, kBase + 360'000s, 90'000), 32'400'000'000ull);
  EXPECT_EQ(AudioRtpTimeline::instant_of(48'000ull * 360'000, kBase), kBase + 360'000s);
  EXPECT_EQ(AudioRtpTimeline::instant_of(960, kBase), kBase + 20ms);
}

TEST(AudioRtpTimeline, ToleranceOfSixtyMilliseconds) {
  AudioRtpTimeline timeline;
  // The first packet after the connection: near 0.
  EXPECT_EQ(timeline.timestamp_for(kBase + 1ms, kBase), 48u);
  timeline.written();
  // 10 ms late: still the expected value (48 + 960).
  EXPECT_EQ(timeline.timestamp_for(kBase + 31ms, kBase), 1008u);
  timeline.written();
  // A 200 ms gap: the clock again, about 9600 ticks beyond the expected 1968.
  const uint64_t after_gap = timeline.timestamp_for(kBase + 241ms, kBase);
  EXPECT_EQ(after_gap, 241u * 48);
  EXPECT_GT(after_gap - 1968, 9000u);
  // A refused write keeps the value just used.
  EXPECT_EQ(timeline.timestamp_for(kBase + 242ms, kBase), after_gap);
}

TEST(AudioRtpTimeline, ToleranceBoundaryBothWays) {
  struct Case {
    std::chrono::nanoseconds now;  // expected value is 960 (20 ms)
    uint64_t timestamp;
  };
  const Case cases[] = {
      {80ms, 960},          // +60 ms: 2880 ticks away, kept
      {80ms + 21us, 3841},  // just beyond: the clock
      {0ms, 0},             // −20 ms: kept? distance 960, yes expected
  };
  for (const Case& c : cases) {
    AudioRtpTimeline timeline;
    timeline.timestamp_for(kBase, kBase);
    timeline.written();
    const uint64_t got = timeline.timestamp_for(kBase + c.now, kBase);
    EXPECT_EQ(got, c.timestamp == 0 ? 960u : c.timestamp) << c.now.count();
  }
}

TEST(SilenceSchedule, EveryTwentyMillisecondsAndRebasesAfterAStall) {
  SilenceSchedule schedule(kBase);
  EXPECT_FALSE(schedule.take_due(kBase + 19ms));
  EXPECT_TRUE(schedule.take_due(kBase + 20ms));
  EXPECT_FALSE(schedule.take_due(kBase + 21ms));
  EXPECT_TRUE(schedule.take_due(kBase + 45ms));  // tick at 40
  EXPECT_TRUE(schedule.take_due(kBase + 61ms));  // tick at 60: late ticks catch up one by one
  // A 300 ms stall: one packet, then the schedule restarts from now.
  EXPECT_TRUE(schedule.take_due(kBase + 361ms));
  EXPECT_FALSE(schedule.take_due(kBase + 362ms));
  EXPECT_FALSE(schedule.take_due(kBase + 380ms));
  EXPECT_TRUE(schedule.take_due(kBase + 381ms));
}

TEST(SilenceSchedule, AboutFiftyPacketsPerSecond) {
  SilenceSchedule schedule(kBase);
  int sent = 0;
  for (auto t = kBase; t < kBase + 1s; t += 1ms) sent += schedule.take_due(t) ? 1 : 0;
  EXPECT_EQ(sent, 49);  // the 50th is due at exactly one second
}

TEST(SessionOpusEncoder, EncodesTwentyMillisecondBlocks) {
  auto encoder = SessionOpusEncoder::create();
  ASSERT_TRUE(encoder) << encoder.error();
  std::array<uint8_t, 4096> out{};
  media::AudioPacket silence;
  auto n = encoder->encode(silence.samples, out);
  ASSERT_TRUE(n) << n.error();
  EXPECT_GT(*n, 0u);
  // TOC byte: configuration 31 (CELT fullband 20 ms) or any 20 ms mode, stereo flag set.
  const int config = out[0] >> 3;
  EXPECT_TRUE(config == 3 || config == 7 || config == 11 || config == 15 || config == 19 ||
              config == 23 || config == 27 || config == 31)
      << config;
  EXPECT_TRUE(out[0] & 0x04);
  media::AudioPacket tone;
  for (size_t i = 0; i < tone.samples.size(); i += 2) {
    tone.samples[i] = tone.samples[i + 1] =
        static_cast<int16_t>(8000 * ((i / 2) % 48 < 24 ? 1 : -1));
  }
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(encoder->encode(tone.samples, out));
  const auto loud = encoder->encode(tone.samples, out);
  ASSERT_TRUE(loud);
  EXPECT_GT(*loud, *n);
  // No room at all is an error, not a crash.
  EXPECT_FALSE(encoder->encode(tone.samples, std::span<uint8_t>(out.data(), 0)));
}

}  // namespace
}  // namespace sorvan::session
