/*
 * Checks the RTCP report interval in three parts: the deterministic value against worked cases,
 * the randomised value by its bounds and mean over many draws, and the running average of compound
 * sizes.
 */
#include "rtc/rtcp/report_interval.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sorvan::rtc::rtcp {
namespace {

double seconds(base::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

TEST(ReportInterval, DeterministicIntervalFollowsTheBandwidthRules) {
  struct Case {
    const char* name;
    ReportIntervalInputs in;
    double want_seconds;
  };
  // Inputs are bandwidth in bit/s, members, senders, whether we send, average compound octets, and
  // whether no report has gone out yet. The larger of minimum and share wins: 360 / 250 gives 1.44
  // s, while 360 / 64 would be 5.625 s and is held at 5.
  const Case cases[] = {
      // 360 s / 4000 kbit/s: the reduced minimum, well above the share's n × C.
      {"4 Mbit/s, two streams, one receiver", {4e6, 3, 2, true, 120, false}, 0.09},
      {"before the first report: half the minimum", {4e6, 3, 2, true, 120, true}, 0.045},
      {"250 kbit/s", {250e3, 3, 2, true, 120, false}, 1.44},
      {"64 kbit/s: the reduced minimum stops at 5 s", {64e3, 3, 2, true, 120, false}, 5.0},
      // Senders above a quarter of the members share all of 5 %: 4 × 1000 / 6250 B/s.
      {"many senders share the whole RTCP rate", {1e6, 4, 2, true, 1000, false}, 0.64},
      // Few senders: they share a quarter of 6250 B/s among themselves.
      {"few senders share a quarter", {1e6, 40, 2, true, 1000, false}, 1.28},
      {"a receiver among many shares three quarters",
       {1e6, 40, 2, false, 1000, false},
       38 * 1000 / 4687.5},
      {"no bandwidth known is no division by zero", {0, 2, 1, true, 100, false}, 5.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(seconds(deterministic_report_interval(c.in)), c.want_seconds, 1e-6) << c.name;
  }
}

TEST(ReportInterval, RandomisedBetweenHalfAndOneAndAHalfTimesCompensated) {
  const ReportIntervalInputs in{4e6, 3, 2, true, 120, false};
  // The fixed seed makes each run draw the same sequence.
  std::mt19937_64 random(7);
  // This is e − 3/2, about 1.218, so 0.09 s becomes a mean near 0.074 s.
  constexpr double kCompensation = 2.71828182845904523536 - 1.5;
  double low = 1e9, high = 0, sum = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    const double s = seconds(randomized_report_interval(in, random));
    low = std::min(low, s);
    high = std::max(high, s);
    sum += s;
  }
  EXPECT_GE(low, 0.5 * 0.09 / kCompensation - 1e-9);
  EXPECT_LE(high, 1.5 * 0.09 / kCompensation + 1e-9);
  // The outer bounds alone would accept a constant; these two demand draws close to both ends.
  EXPECT_LT(low, 0.55 * 0.09 / kCompensation);
  EXPECT_GT(high, 1.45 * 0.09 / kCompensation);
  EXPECT_NEAR(sum / kDraws, 0.09 / kCompensation, 0.001);
}

TEST(ReportInterval, AverageCompoundSizeMovesBySixteenths) {
  // An average of 0 means no history, so the first size is taken whole. After that, 100 + (260 −
  // 100) / 16 = 110.
  EXPECT_EQ(next_average_compound_bytes(0, 100), 100.0);
  EXPECT_EQ(next_average_compound_bytes(100, 260), 110.0);
  EXPECT_EQ(next_average_compound_bytes(110, 110), 110.0);
}

}  // namespace
}  // namespace sorvan::rtc::rtcp
