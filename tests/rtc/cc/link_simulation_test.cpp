#include "rtc/cc/link_simulation.h"

#include <gtest/gtest.h>

namespace sorvan::rtc::cc::sim {
namespace {

// First instant (seconds) from which the estimate stays at or below `limit`.
double settled_at(const std::vector<Sample>& samples, double limit, double until_s) {
  double settled = -1;
  for (const Sample& s : samples) {
    if (s.at_s > until_s) break;
    if (s.estimate_bps > limit)
      settled = -1;
    else if (settled < 0)
      settled = s.at_s;
  }
  return settled;
}

TEST(CcLinkSimulation, SettlesUnderABottleneckAndClimbsBackWhenItLifts) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    Scenario scenario;
    scenario.seed = seed;
    scenario.link.capacity_bps = 2'000'000;
    scenario.link.one_way_delay = 40ms;
    Simulation run(scenario);
    run.run_for(30s);
    const double settled = settled_at(run.samples(), 2'000'000, 30);
    EXPECT_GE(settled, 0) << seed;
    EXPECT_LE(settled, 10) << seed;
    // It keeps using the link: more than 70 % of it once settled, with queues kept short.
    EXPECT_GT(run.delivered_bits(10, 30) / (2'000'000 * 20.0), 0.7) << seed;
    EXPECT_LT(run.queue_delay_ms(10, 30).first, 100) << seed;
    EXPECT_EQ(run.pacer_drops(), 0u) << seed;

    run.link().set_capacity(20'000'000, run.now());
    run.run_for(40s);
    EXPECT_GE(run.encoder_target(), 0.9 * scenario.configured_bps) << seed;
    EXPECT_GE(run.estimator().target_bps(), scenario.configured_bps) << seed;
    EXPECT_LE(run.max_reports_per_second(), 4) << seed;
  }
}

// Key frames nine times the size of the others every 4 s into a 2 Mbit/s link whose queue holds
// 150 ms; what the link dropped and delivered over 10-30 s.
struct ShortQueueRun {
  uint64_t tail_drops = 0;
  double delivered_bits = 0;
  uint64_t pacer_drops = 0;
};

ShortQueueRun key_frames_at_a_short_queue(Scenario scenario) {
  scenario.link.capacity_bps = 2'000'000;
  scenario.link.queue_limit_bytes = 37'500;
  scenario.key_frame_interval = 4s;
  scenario.key_frame_factor = 9;
  Simulation run(scenario);
  run.run_for(10s);
  const uint64_t before = run.link().queue_drops();
  run.run_for(20s);
  return {run.link().queue_drops() - before, run.delivered_bits(10, 30), run.pacer_drops()};
}

// A bottleneck that holds only 150 ms, and key frames nine times the size of the others: paced
// at 2.5 times the estimate they leave faster than the link drains and lose their tails. Near
// the capacity the link was seen to carry, most of them fit.
TEST(CcLinkSimulation, KeyFramesPacedNearTheSeenCapacityFitAShortQueue) {
  uint64_t drops[2] = {0, 0};
  for (const bool ceiling : {false, true}) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
      Scenario scenario;
      scenario.seed = seed;
      scenario.pacing_ceiling = ceiling;
      const ShortQueueRun run = key_frames_at_a_short_queue(scenario);
      drops[ceiling] += run.tail_drops;
      EXPECT_EQ(run.pacer_drops, 0u) << seed;
      EXPECT_GT(run.delivered_bits / (2'000'000 * 20.0), 0.8) << seed;
    }
  }
  EXPECT_LT(drops[1] * 3, drops[0])
      << drops[1] << " tail drops with the ceiling, " << drops[0] << " without";
}

TEST(CcLinkSimulation, LossHoldsModerateAndCutsHeavy) {
  struct Case {
    double loss;
    double min_estimate;
    double max_estimate;
  };
  for (const Case& c :
       {Case{0.01, 4'000'000, 1e12}, Case{0.05, 3'200'000, 1e12}, Case{0.15, 0, 1'000'000}}) {
    Scenario scenario;
    scenario.link.capacity_bps = 10'000'000;
    scenario.link.loss = c.loss;
    scenario.configured_bps = 4'000'000;
    scenario.floor_bps = 300'000;
    Simulation run(scenario);
    run.run_for(20s);
    EXPECT_GE(run.estimator().target_bps(), c.min_estimate) << c.loss;
    EXPECT_LE(run.estimator().target_bps(), c.max_estimate) << c.loss;
    if (c.loss <= 0.05) {
      // NACK → resend recovers nearly everything lost.
      EXPECT_GT(run.retransmissions(), 0u);
      EXPECT_LE(run.unrecovered(), run.media_sent() / 1000) << c.loss;
    }
  }
}

TEST(CcLinkSimulation, ReorderingIsNeitherLossNorCongestion) {
  Scenario scenario;
  scenario.link.capacity_bps = 20'000'000;
  scenario.link.reorder = 0.10;
  scenario.link.reorder_delay = 50ms;
  scenario.configured_bps = 4'000'000;
  Simulation run(scenario);
  run.run_for(20s);
  EXPECT_GE(run.estimator().target_bps(), scenario.configured_bps);
  EXPECT_DOUBLE_EQ(run.encoder_target(), scenario.configured_bps);
  EXPECT_EQ(run.unrecovered(), 0u);
  EXPECT_EQ(run.link().random_losses() + run.link().queue_drops(), 0u);
}

TEST(CcLinkSimulation, RembOnlyReceiverIsFollowed) {
  Scenario scenario;
  scenario.link.capacity_bps = 10'000'000;
  scenario.send_transport_feedback = false;
  scenario.remb_bps = 2'500'000;
  Simulation run(scenario);
  run.run_for(5s);
  EXPECT_DOUBLE_EQ(run.estimator().target_bps(), 2'500'000);
  ASSERT_FALSE(run.estimates().empty());
  EXPECT_DOUBLE_EQ(run.estimates().back(), 2'500'000);
  EXPECT_NEAR(run.encoder_target(), 2'250'000, 1);
}

}  // namespace
}  // namespace sorvan::rtc::cc::sim

namespace sorvan::rtc::cc::sim {
namespace {

// A receiver that sends neither transport-wide feedback nor REMB, only receiver reports once a
// second: the estimate still follows the path.
Scenario reports_only(double configured_bps) {
  Scenario scenario;
  scenario.send_transport_feedback = false;
  scenario.send_receiver_reports = true;
  scenario.configured_bps = configured_bps;
  scenario.floor_bps = 250'000;
  return scenario;
}

double mean_target(const std::vector<Sample>& samples, double from_s, double to_s) {
  double sum = 0;
  size_t n = 0;
  for (const Sample& s : samples) {
    if (s.at_s >= from_s && s.at_s < to_s) {
      sum += s.estimate_bps;
      ++n;
    }
  }
  return n ? sum / static_cast<double>(n) : 0;
}

double min_target(const std::vector<Sample>& samples, double from_s, double to_s) {
  double low = 1e12;
  for (const Sample& s : samples) {
    if (s.at_s >= from_s && s.at_s < to_s) low = std::min(low, s.estimate_bps);
  }
  return low;
}

double max_target(const std::vector<Sample>& samples, double from_s, double to_s) {
  double top = 0;
  for (const Sample& s : samples) {
    if (s.at_s >= from_s && s.at_s < to_s) top = std::max(top, s.estimate_bps);
  }
  return top;
}

TEST(CcLinkSimulation, ReportsAloneFindABottleneck) {
  for (const uint32_t seed : {1u, 2u, 3u}) {
    // 2 Mbit/s with 150 ms of buffer, as on the impaired link.
    Scenario scenario = reports_only(4'000'000);
    scenario.seed = seed;
    scenario.link.capacity_bps = 2'000'000;
    scenario.link.queue_limit_bytes = 37'500;
    Simulation run(scenario);
    run.run_for(15s);
    // It has come below the bottleneck by then. With a report a second the estimate climbs a
    // little over it (8 % a second) before the next report cuts it again: from 10 s on an
    // instant may be above by that much, but not the mean.
    EXPECT_LT(min_target(run.samples(), 0, 15), 2'000'000) << seed;
    EXPECT_LE(max_target(run.samples(), 10, 15), 2'300'000) << seed;
    EXPECT_LE(run.encoder_target(), 2'300'000) << seed;
    EXPECT_GT(run.report_count(), 5u) << seed;
    run.run_for(15s);
    // It settles under the bottleneck without collapsing, and the queue stays short.
    const double settled = mean_target(run.samples(), 15, 30);
    EXPECT_LT(settled, 2'000'000) << seed;
    EXPECT_LT(mean_target(run.samples(), 10, 30), 2'000'000) << seed;
    EXPECT_GT(settled, 1'000'000) << seed;
    EXPECT_LE(max_target(run.samples(), 15, 30), 2'300'000) << seed;
    EXPECT_LT(run.queue_delay_ms(15, 30).first, 100) << seed;
  }
}

// 2 Mbit/s with 150 ms of buffer and key frames nine times the size of the others, every 4 s.
// Reports never show the capacity: paced at 2.5 times the estimate, key frames overflow the
// queue; near the rate in use they leave slower than the link drains. With a REMB below the
// capacity (as Chromium sends) the rate itself fits and only the key frames overflowed.
TEST(CcLinkSimulation, ReportsAloneKeyFramesPacedNearTheRateInUseFitAShortQueue) {
  struct Case {
    double remb;
    double max_share;  // of the tail drops without the ceiling
  };
  for (const Case& c : {Case{1'400'000, 0}, Case{1'800'000, 0}, Case{0, 0.7}}) {
    uint64_t drops[2] = {0, 0};
    double delivered[2] = {0, 0};
    for (const bool ceiling : {false, true}) {
      for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        Scenario scenario = reports_only(4'000'000);
        scenario.floor_bps = 1'500'000;
        scenario.seed = seed;
        scenario.remb_bps = c.remb;
        scenario.pacing_ceiling = ceiling;
        const ShortQueueRun run = key_frames_at_a_short_queue(scenario);
        drops[ceiling] += run.tail_drops;
        delivered[ceiling] += run.delivered_bits;
        // The pacer keeps up with what is made: nothing waits in it until it goes stale.
        EXPECT_EQ(run.pacer_drops, 0u) << c.remb << " " << seed;
      }
    }
    EXPECT_GT(drops[0], 100u) << c.remb;
    EXPECT_LE(static_cast<double>(drops[1]), c.max_share * static_cast<double>(drops[0]))
        << c.remb << ": " << drops[1] << " tail drops with the ceiling, " << drops[0] << " without";
    EXPECT_GE(delivered[1], 0.97 * delivered[0]) << c.remb;
  }
}

// A REMB under the encoder's floor: the pacer at its multiple of the estimate (2.5 x 0.5 Mbit/s)
// is slower than what is made (1.5 Mbit/s and the sound). What waits in it goes stale and is
// dropped, the receiver reports the gaps as lost, the estimate is cut, the pacer slows further.
// Paced at no less than the rate in use, nothing goes stale and the estimate holds.
TEST(CcLinkSimulation, ReportsAlonePaceAtLeastWhatTheEncoderMakes) {
  for (const bool floor : {false, true}) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
      Scenario scenario = reports_only(4'000'000);
      scenario.seed = seed;
      scenario.floor_bps = 1'500'000;
      scenario.remb_bps = 500'000;
      scenario.link.capacity_bps = 10'000'000;
      scenario.pacing_floor = floor;
      Simulation run(scenario);
      run.run_for(30s);
      if (floor) {
        EXPECT_EQ(run.pacer_drops(), 0u) << seed;
        EXPECT_EQ(run.unrecovered(), 0u) << seed;
        EXPECT_DOUBLE_EQ(run.estimator().target_bps(), 500'000) << seed;
      } else {
        EXPECT_GT(run.pacer_drops(), 1000u) << seed;
        EXPECT_LT(run.estimator().target_bps(), 100'000) << seed;
      }
    }
  }
}

struct LossCase {
  double loss;
  double min_share;  // of the configured rate, over the last 10 of 20 seconds
  double max_share;
};

TEST(CcLinkSimulation, ReportsAloneHoldModerateLossAndCutHeavy) {
  // Clean: the configured rate throughout; 5 %: held; 15 %: cut report after report.
  const LossCase cases[] = {{0.0, 1.0, 1.0}, {0.05, 0.9, 1.0}, {0.15, 0.0, 0.55}};
  for (const LossCase& c : cases) {
    Scenario scenario = reports_only(4'000'000);
    scenario.link.capacity_bps = 50'000'000;
    scenario.link.loss = c.loss;
    Simulation run(scenario);
    run.run_for(20s);
    double low = 1e12;
    double high = 0;
    for (const Sample& s : run.samples()) {
      if (s.at_s < 10) continue;
      low = std::min(low, s.estimate_bps);
      high = std::max(high, s.estimate_bps);
    }
    EXPECT_GE(low, c.min_share * 4'000'000 - 1) << c.loss;
    EXPECT_LE(high, c.max_share * 4'000'000 + 1) << c.loss;
    if (c.loss > 0.1) {
      EXPECT_LT(run.estimator().target_bps(), 0.3 * 4'000'000);
    }
    // The estimates reach the encoder as they would reach the session.
    EXPECT_GT(run.report_count(), 0u) << c.loss;
    EXPECT_LE(run.encoder_target(), 4'000'000) << c.loss;
  }
}

}  // namespace
}  // namespace sorvan::rtc::cc::sim
