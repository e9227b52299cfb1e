#include "rtc/cc/bandwidth_estimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "rtc/cc/loss_based_bound.h"
#include "rtc/cc/pacer.h"

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

const base::Instant kStart{std::chrono::hours(10)};

TEST(CcLossBasedBound, GrowsHoldsOrCutsByTheLossRate) {
  struct Case {
    double loss;
    double low;
    double high;
  };
  // 40 packets every 100 ms for 3 s, the target staying at 2 Mbit/s.
  for (const Case& c : {Case{0.01, 2'000'000, 2'170'000}, Case{0.05, 2'000'000, 2'000'000},
                        Case{0.20, 0, 1'300'000}}) {
    LossBasedBound bound(2'000'000);
    base::Instant now = kStart;
    const auto lost = static_cast<size_t>(c.loss * 40);
    for (int i = 0; i < 30; ++i) bound.on_packets(lost, 0, 40, 2'000'000, now += 100ms);
    EXPECT_GE(bound.bound_bps(), c.low) << c.loss;
    EXPECT_LE(bound.bound_bps(), c.high) << c.loss;
  }
  // Packets first missing and then late are not losses.
  LossBasedBound reordered(2'000'000);
  base::Instant at = kStart;
  for (int i = 0; i < 30; ++i) {
    reordered.on_packets(8, 0, 40, 2'000'000, at += 50ms);
    reordered.on_packets(0, 8, 40, 2'000'000, at += 50ms);
  }
  EXPECT_GE(reordered.bound_bps(), 2'000'000);
  // Heavy loss cuts at most once per 300 ms plus the round trip.
  LossBasedBound cut(2'000'000);
  cut.set_rtt(100ms);
  cut.on_fraction(0.5, 2'000'000, kStart);
  EXPECT_DOUBLE_EQ(cut.bound_bps(), 1'500'000);
  cut.on_fraction(0.5, 1'500'000, kStart + 300ms);
  EXPECT_DOUBLE_EQ(cut.bound_bps(), 1'500'000);
  cut.on_fraction(0.5, 1'500'000, kStart + 400ms);
  EXPECT_DOUBLE_EQ(cut.bound_bps(), 1'125'000);
}

TEST(CcBandwidthEstimator, RembAloneIsTheEstimate) {
  BandwidthEstimator estimator({.initial_bps = 8'000'000});
  EXPECT_FALSE(estimator.poll_estimate(kStart));  // nothing learnt yet
  estimator.on_remb(3'000'000, kStart);
  EXPECT_EQ(estimator.poll_estimate(kStart), 3'000'000);
  // A receiver report without loss lets the bound follow, never above the REMB.
  rtcp::ReportBlock block;
  block.fraction_lost = 0;
  block.extended_highest_sequence = 1000;
  estimator.on_report_block(block, kStart + 500ms);
  estimator.on_remb(2'950'000, kStart + 500ms);
  EXPECT_FALSE(estimator.poll_estimate(kStart + 500ms));  // within 3 % of the last report
  estimator.on_remb(1'000'000, kStart + 800ms);
  EXPECT_EQ(estimator.poll_estimate(kStart + 800ms), 1'000'000);
  EXPECT_FALSE(estimator.poll_estimate(kStart + 1500ms));
  EXPECT_EQ(estimator.poll_estimate(kStart + 1800ms), 1'000'000);  // repeated once a second
  // Heavy loss in the receiver's report cuts below the REMB, reported once due.
  block.fraction_lost = 128;  // 50 % of the 400 packets since
  block.extended_highest_sequence = 1400;
  block.cumulative_lost = 200;
  estimator.on_report_block(block, kStart + 1900ms);
  EXPECT_FALSE(estimator.poll_estimate(kStart + 1900ms));
  EXPECT_EQ(estimator.poll_estimate(kStart + 2050ms), 750'000);
}

TEST(CcBandwidthEstimator, ReportsAtMostFourTimesASecond) {
  BandwidthEstimator estimator({.initial_bps = 8'000'000});
  base::Instant now = kStart;
  int reports = 0;
  for (int i = 0; i < 1000; ++i) {
    estimator.on_remb(i % 2 == 0 ? 1'000'000 : 5'000'000, now += 1ms);
    if (estimator.poll_estimate(now)) ++reports;
  }
  EXPECT_EQ(reports, 4);
}

TEST(CcBandwidthEstimator, PaddingFillsUpToTheDesiredRateWithinTheEstimate) {
  BandwidthEstimator estimator({.initial_bps = 4'000'000});
  estimator.set_current_bitrate(2'500'000);
  EXPECT_EQ(estimator.padding_bps(), 0);  // no wish to go higher: no padding
  estimator.set_desired_bitrate(3'000'000);
  EXPECT_EQ(estimator.padding_bps(), 500'000);
  estimator.set_desired_bitrate(6'000'000);
  EXPECT_EQ(estimator.padding_bps(), 1'500'000);  // never beyond the estimate
  estimator.set_current_bitrate(5'000'000);
  EXPECT_EQ(estimator.padding_bps(), 0);
}

// Statuses for `count` packets from `base`; `received(i)` says which arrived, `spacing_us` is
// the arrival gap between received ones, the first `first_us` after the reference time.
rtcp::TransportFeedback feedback_for(uint16_t base, size_t count, int32_t reference,
                                     int64_t first_us, int64_t spacing_us,
                                     bool (*received)(size_t)) {
  rtcp::TransportFeedback f;
  f.base_sequence = base;
  f.reference_time = reference;
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    const bool got = received(i);
    f.packets.push_back(rtcp::PacketStatus{static_cast<uint16_t>(base + i), got,
                                           got ? (first ? first_us : spacing_us) : 0});
    if (got) first = false;
  }
  return f;
}

TEST(CcBandwidthEstimator, LossAtTheOldRateDoesNotCutAgainAfterADecrease) {
  const base::Instant start{std::chrono::hours(10)};
  BandwidthEstimator estimator({.initial_bps = 1'000'000});
  // 130 packets every 10 ms; the first 50 meet a queue that grows by 5 ms per packet.
  for (int i = 0; i < 130; ++i) estimator.on_packet_sent(i, 1200, start + i * 10ms);
  const auto all = [](size_t) { return true; };
  estimator.on_transport_feedback(feedback_for(0, 50, 0, 20'000, 15'000, all), start + 900ms);
  ASSERT_LT(estimator.delay_based_bps(), 900'000);  // overuse seen: decreased
  const double decreased = estimator.target_bps();
  // Half of the packets sent before that decrease are reported lost...
  estimator.on_transport_feedback(
      feedback_for(50, 40, 12, 0, 10'000, [](size_t i) { return i % 2 == 0; }), start + 1000ms);
  // ...and none of those sent after it.
  estimator.on_transport_feedback(feedback_for(90, 40, 18, 0, 10'000, all), start + 1400ms);
  EXPECT_GE(estimator.loss_based_bps(), decreased);
  EXPECT_GE(estimator.target_bps(), decreased);
}

}  // namespace
}  // namespace sorvan::rtc::cc

namespace sorvan::rtc::cc {
namespace {

// Reports alone: a round trip that stays well above the path's own is a standing queue and
// cuts the estimate; a single late report does not.
TEST(CcBandwidthEstimator, ReportsShowingAStandingQueueCutOneLateReportDoesNot) {
  using namespace std::chrono_literals;
  struct Case {
    std::vector<int> rtts_ms;  // one report a second
    bool cut;
  };
  const Case cases[] = {
      {{80, 80, 200, 80, 80}, false}, {{80, 80, 200, 210, 80}, true}, {{80, 120, 130, 135}, false}};
  for (const Case& c : cases) {
    BandwidthEstimator estimator(BandwidthEstimator::Config{.initial_bps = 4'000'000});
    base::Instant now = base::Instant{} + 1h;
    double lowest = 4'000'000;
    uint32_t highest = 0;
    for (const int rtt : c.rtts_ms) {
      now += 1s;
      estimator.on_rtt(std::chrono::milliseconds(rtt));
      rtcp::ReportBlock block;
      block.last_sr = 1;                                 // measured with this report
      block.extended_highest_sequence = highest += 400;  // nothing lost
      estimator.on_report_block(block, now);
      lowest = std::min(lowest, estimator.target_bps());
    }
    EXPECT_EQ(lowest < 4'000'000, c.cut) << c.rtts_ms.size();
    EXPECT_LE(estimator.target_bps(), 4'000'000);
    EXPECT_TRUE(estimator.poll_estimate(now).has_value());
  }
}

}  // namespace
}  // namespace sorvan::rtc::cc

namespace sorvan::rtc::cc {
namespace {

// While reports (or REMB) alone make the estimate, the path's capacity is never seen, so the
// pacing ceiling is a small multiple of the rate in use once the estimate is below the start
// rate: the estimate, or the encoder's rate when a floor holds it above. Loss with no queue in
// the round trip widens it for the resends; loss at a queue does not. Before anything is heard,
// and once transport-wide feedback comes, only a capacity that feedback has shown caps it.
TEST(CcBandwidthEstimator, WithoutTransportFeedbackPacingStaysNearTheRateInUse) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::optional<uint64_t> remb;
    int32_t lost;  // of the 400 packets the second report block covers
    int rtt_ms;    // of the second report; the first has 80 ms
    double current;
    std::optional<double> ceiling;
  };
  const double factor = BandwidthEstimator::Config{}.reports_pacing_factor;
  const Case cases[] = {
      // At the start rate, which the path has not shown: no ceiling yet.
      {"clean reports", std::nullopt, 0, 80, 4'000'000, std::nullopt},
      {"encoder held above the REMB", 1'000'000, 0, 80, 1'500'000, factor * 1'500'000},
      {"REMB above the encoder", 2'000'000, 0, 80, 1'500'000, factor * 2'000'000},
      // 50 %: cut to 3 Mbit/s; the loss also makes room for resends.
      {"cut by loss, encoder below", std::nullopt, 200, 80, 1'000'000, factor * 3'000'000 / 0.5},
      // 10 %: held; room for the resends of loss the path makes by itself...
      {"random loss", 3'000'000, 40, 85, 3'000'000, factor * 3'000'000 / 0.9},
      // ...but none for loss at a queue (50 ms above the path's own: forming, held).
      {"loss at a queue", 3'000'000, 40, 130, 3'000'000, factor * 3'000'000},
  };
  ASSERT_GT(factor, 1.0);
  ASSERT_LT(factor, PacerConfig{}.pacing_factor);
  for (const Case& c : cases) {
    BandwidthEstimator estimator({.initial_bps = 4'000'000});
    base::Instant now = kStart;
    if (c.remb) estimator.on_remb(*c.remb, now);
    rtcp::ReportBlock block;
    block.last_sr = 1;  // each block carries its round trip
    block.extended_highest_sequence = 1000;
    estimator.on_rtt(80ms);
    estimator.on_report_block(block, now += 1s);
    block.extended_highest_sequence = 1400;
    block.cumulative_lost = c.lost;
    estimator.on_rtt(std::chrono::milliseconds(c.rtt_ms));
    estimator.on_report_block(block, now += 1s);
    estimator.set_current_bitrate(c.current);
    const auto ceiling = estimator.pacing_ceiling_bps();
    ASSERT_EQ(ceiling.has_value(), c.ceiling.has_value()) << c.name;
    if (!ceiling) {
      EXPECT_EQ(estimator.pacing_floor_bps(), 0) << c.name;
      continue;
    }
    EXPECT_NEAR(*ceiling, *c.ceiling, 1) << c.name;
    // The pacer runs at it, even above its own multiple of the estimate when the encoder is
    // held above that: what is made must leave.
    EXPECT_DOUBLE_EQ(estimator.pacing_floor_bps(), *ceiling) << c.name;
    Pacer<int> pacer(estimator.target_bps());
    pacer.set_target_bitrate(estimator.target_bps(), ceiling, estimator.pacing_floor_bps());
    EXPECT_NEAR(pacer.pacing_rate(), *c.ceiling, 1) << c.name;
  }
  // Nothing heard yet, then a REMB under the start rate; then transport-wide feedback that
  // shows no capacity yet: no ceiling until it does.
  BandwidthEstimator estimator({.initial_bps = 4'000'000});
  EXPECT_FALSE(estimator.pacing_ceiling_bps());
  estimator.on_remb(2'000'000, kStart);
  EXPECT_TRUE(estimator.pacing_ceiling_bps());
  for (int i = 0; i < 10; ++i) estimator.on_packet_sent(i, 1200, kStart + i * 10ms);
  estimator.on_transport_feedback(
      feedback_for(0, 10, 0, 60'000, 10'000, [](size_t) { return true; }), kStart + 200ms);
  EXPECT_FALSE(estimator.pacing_ceiling_bps());
  EXPECT_EQ(estimator.pacing_floor_bps(), 0);
}

}  // namespace
}  // namespace sorvan::rtc::cc
