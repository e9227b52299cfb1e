#include "session/frame_latency.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;

TEST(LatencyDistribution, MeanAndNinetyFifthPercentile) {
  LatencyDistribution d;
  EXPECT_EQ(d.mean_ms(), 0.0);
  EXPECT_EQ(d.p95_ms(), 0.0);
  // 95 samples of 2 ms and 5 of 40 ms: the 95th percentile is still in the 2 ms bin.
  for (int i = 0; i < 95; ++i) d.add(2ms);
  for (int i = 0; i < 5; ++i) d.add(40ms);
  EXPECT_DOUBLE_EQ(d.mean_ms(), (95 * 2.0 + 5 * 40.0) / 100);
  EXPECT_DOUBLE_EQ(d.p95_ms(), 2.1);
  d.add(40ms);  // now 6 of 101 are slow: more than 5 % above the 2 ms bin
  EXPECT_DOUBLE_EQ(d.p95_ms(), 40.1);
}

TEST(LatencyDistribution, NegativeAndHugeDurationsAreClamped) {
  LatencyDistribution d;
  d.add(-5ms);
  d.add(1h);
  EXPECT_EQ(d.count(), 2u);
  EXPECT_DOUBLE_EQ(d.mean_ms(), 1000.0);  // 0 and 2000 ms
  EXPECT_DOUBLE_EQ(d.p95_ms(), 2000.0);
}

TEST(FrameLatencySplit, AFrameIsSentWhenItsLastPacketLeavesTheQueue) {
  FrameLatencySplit split;
  const base::Instant t0{std::chrono::seconds(100)};
  // Frame A: 3 packets; frame B: 2 more; the queue empties in two steps.
  split.written(t0, t0 + 8ms, {3, 0});
  split.written(t0 + 16ms, t0 + 22ms, {5, 0});
  split.progress({5, 2}, t0 + 24ms);  // A's third packet is still queued
  EXPECT_EQ(split.encoded_to_sent().count(), 0u);
  split.progress({5, 4}, t0 + 28ms);  // A done, B not
  EXPECT_EQ(split.encoded_to_sent().count(), 1u);
  EXPECT_DOUBLE_EQ(split.encoded_to_sent().mean_ms(), 20.0);
  split.progress({5, 5}, t0 + 30ms);
  EXPECT_EQ(split.encoded_to_sent().count(), 2u);
  EXPECT_DOUBLE_EQ(split.encoded_to_sent().mean_ms(), (20.0 + 8.0) / 2);
  EXPECT_DOUBLE_EQ(split.capture_to_encoded().mean_ms(), (8.0 + 6.0) / 2);
}

TEST(FrameLatencySplit, AStackWithoutAQueueSendsAtOnce) {
  FrameLatencySplit split;
  const base::Instant t0{std::chrono::seconds(5)};
  split.written(t0, t0 + 3ms, {});
  split.progress({}, t0 + 3ms);
  EXPECT_EQ(split.encoded_to_sent().count(), 1u);
  EXPECT_DOUBLE_EQ(split.encoded_to_sent().mean_ms(), 0.0);
}

}  // namespace
}  // namespace sorvan::session
