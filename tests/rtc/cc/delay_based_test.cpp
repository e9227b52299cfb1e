#include <gtest/gtest.h>

#include "rtc/cc/acknowledged_bitrate.h"
#include "rtc/cc/aimd_rate_control.h"
#include "rtc/cc/inter_arrival.h"
#include "rtc/cc/overuse_threshold.h"
#include "rtc/cc/trendline.h"

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

const base::Instant kStart{std::chrono::hours(10)};

TEST(CcInterArrival, GroupsFiveMillisecondsOfSendingAndMergesBursts) {
  InterArrival groups;
  // Group A: sends at 0..4 ms; group B at 10 ms; group C at 20 ms closes B.
  std::vector<GroupDelta> deltas;
  const auto add = [&](int send_ms, int arrival_ms) {
    if (auto d = groups.add(kStart + send_ms * 1ms, kStart + arrival_ms * 1ms, 100)) {
      deltas.push_back(*d);
    }
  };
  add(0, 50);
  add(4, 53);
  add(10, 62);  // starts B: A complete, but there is no earlier group to compare with
  add(20, 75);  // starts C: B complete, delta B - A
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_DOUBLE_EQ(deltas[0].send_delta_ms, 6);     // 10 - 4
  EXPECT_DOUBLE_EQ(deltas[0].arrival_delta_ms, 9);  // 62 - 53
  EXPECT_EQ(deltas[0].size_delta, -100);
  // A burst: sent 10 ms later but arriving 1 ms after the last of C joins C.
  add(30, 76);
  add(33, 77);
  EXPECT_EQ(deltas.size(), 1u);
  add(60, 110);  // closes C (sends 20, 30, 33; last arrival 77)
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_DOUBLE_EQ(deltas[1].send_delta_ms, 23);
  EXPECT_DOUBLE_EQ(deltas[1].arrival_delta_ms, 15);
  // A packet sent before the current group began (reordered) is ignored.
  add(40, 111);
  add(70, 120);
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_DOUBLE_EQ(deltas[2].send_delta_ms, 27);
  EXPECT_DOUBLE_EQ(deltas[2].arrival_delta_ms, 33);
}

TEST(CcOveruseThreshold, FollowsTheTrendWithinItsBounds) {
  OveruseThreshold threshold;
  base::Instant now = kStart;
  threshold.update(0, now);
  for (int i = 0; i < 200; ++i) threshold.update(0, now += 100ms);
  EXPECT_DOUBLE_EQ(threshold.value(), OveruseThreshold::kMin);
  // A spike far above is not adapted to; a level just above is, slowly.
  threshold.update(500, now += 100ms);
  EXPECT_DOUBLE_EQ(threshold.value(), OveruseThreshold::kMin);
  threshold.update(20, now += 100ms);
  EXPECT_NEAR(threshold.value(), 6 + 0.0087 * 14 * 100, 1e-9);
  for (int i = 0; i < 5000; ++i) threshold.update(threshold.value() + 10, now += 100ms);
  EXPECT_DOUBLE_EQ(threshold.value(), OveruseThreshold::kMax);
}

TEST(CcTrendline, DetectsGrowingAndShrinkingQueues) {
  struct Case {
    const char* name;
    double extra_delay_per_group_ms;  // arrival delta minus send delta
    BandwidthUsage expected;
  };
  for (const Case& c : {Case{"steady", 0, BandwidthUsage::normal},
                        Case{"queue grows", 2, BandwidthUsage::overusing},
                        Case{"queue drains", -2, BandwidthUsage::underusing}}) {
    TrendlineDetector detector;
    base::Instant arrival = kStart;
    std::vector<BandwidthUsage> seen;
    for (int i = 0; i < 40; ++i) {
      arrival +=
          std::chrono::microseconds(static_cast<int64_t>((10 + c.extra_delay_per_group_ms) * 1000));
      seen.push_back(detector.update(10 + c.extra_delay_per_group_ms, 10, arrival, arrival));
    }
    EXPECT_EQ(seen.back(), c.expected) << c.name;
    // Nothing is decided before the window of 20 groups is full.
    EXPECT_EQ(seen[10], BandwidthUsage::normal) << c.name;
  }
  EXPECT_DOUBLE_EQ(*linear_fit_slope({{0, 1}, {1, 3}, {2, 5}}), 2);
  EXPECT_FALSE(linear_fit_slope({{1, 1}, {1, 3}}));
}

TEST(CcAimd, DecreasesToAFractionOfTheAcknowledgedRateAndGrowsBoundedByIt) {
  AimdRateControl aimd(8'000'000);
  base::Instant now = kStart;
  aimd.update(BandwidthUsage::normal, 2'000'000, now);
  // Increase is capped by 1.5 × acknowledged + 10 kbit/s, but never lowers the rate.
  EXPECT_DOUBLE_EQ(aimd.update(BandwidthUsage::normal, 2'000'000, now += 100ms), 8'000'000);
  EXPECT_DOUBLE_EQ(aimd.update(BandwidthUsage::overusing, 2'000'000, now += 100ms), 1'700'000);
  EXPECT_FALSE(aimd.time_to_reduce_further(now + 5ms, 1'600'000));
  EXPECT_TRUE(aimd.time_to_reduce_further(now + 5ms, 800'000));  // below half: at once
  EXPECT_TRUE(aimd.time_to_reduce_further(now + 200ms, 1'600'000));
  // Underuse holds; then near the known capacity the increase is additive.
  EXPECT_DOUBLE_EQ(aimd.update(BandwidthUsage::underusing, 1'700'000, now += 100ms), 1'700'000);
  aimd.update(BandwidthUsage::normal, 1'700'000, now += 100ms);
  const double before = aimd.bitrate();
  const double after = aimd.update(BandwidthUsage::normal, 1'700'000, now += 1s);
  EXPECT_GT(after, before);
  EXPECT_LT(after - before, 60'000);
  // Acknowledged far above the capacity seen: back to multiplicative growth (8 % a second).
  AimdRateControl fast(1'000'000);
  fast.update(BandwidthUsage::normal, 5'000'000, now);
  EXPECT_NEAR(fast.update(BandwidthUsage::normal, 5'000'000, now += 1s), 1'001'000 * 1.08, 1);
}

TEST(CcAcknowledgedBitrate, ConvergesOnTheArrivalRate) {
  AcknowledgedBitrate acknowledged;
  base::Instant at = kStart;
  EXPECT_FALSE(acknowledged.bitrate_bps());
  // 1250-byte packets every 5 ms: 2 Mbit/s; then every 2.5 ms: 4 Mbit/s.
  for (int i = 0; i < 400; ++i) acknowledged.on_acknowledged(at += 5ms, 1250);
  ASSERT_TRUE(acknowledged.bitrate_bps());
  EXPECT_NEAR(*acknowledged.bitrate_bps(), 2'000'000, 50'000);
  for (int i = 0; i < 2000; ++i) acknowledged.on_acknowledged(at += 2500us, 1250);
  EXPECT_NEAR(*acknowledged.bitrate_bps(), 4'000'000, 150'000);
}

}  // namespace
}  // namespace sorvan::rtc::cc
