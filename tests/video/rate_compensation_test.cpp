#include "video/rate_compensation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace sorvan::video {
namespace {

constexpr uint32_t kFps = 60;
constexpr uint32_t kTarget = 4'000'000;

// An encoder that turns `share` of what it is asked for into output, frame by frame.
struct ModelEncoder {
  RateCompensation compensation{kFps};
  uint32_t asked = kTarget;
  double out_bits = 0;  // of the last run

  void run(double share, uint32_t frames) {
    out_bits = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      asked = compensation.ask(kTarget, asked);
      const double bits = share * asked / kFps;
      compensation.frame(static_cast<size_t>(std::lround(bits / 8)), asked);
      out_bits += bits;
    }
  }
  double out_bps(uint32_t frames) const { return out_bits * kFps / frames; }
};

struct SteadyCase {
  double share;      // of the asked rate the encoder uses
  double asked_low;  // the asked rate settles between these multiples of the target
  double asked_high;
};

class RateCompensationSteady : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(RateCompensationSteady, AsksForWhatLeavesAboutTheTargetBoundedAndNeverLess) {
  const SteadyCase c = GetParam();
  ModelEncoder e;
  e.run(c.share, 3 * kFps);
  EXPECT_GE(e.asked, c.asked_low * kTarget);
  EXPECT_LE(e.asked, c.asked_high * kTarget);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, RateCompensationSteady,
    ::testing::Values(SteadyCase{0.9, 1.09, 1.13},                        // made up in full
                      SteadyCase{0.85, 1.16, 1.2},                        //
                      SteadyCase{0.5, RateCompensation::kMaxBoost, 1.2},  // bounded
                      SteadyCase{0.0, RateCompensation::kMaxBoost, 1.2},  // nothing out
                      SteadyCase{1.0, 1.0, 1.0},                          // exact: as asked
                      SteadyCase{1.3, 1.0, 1.0}));                        // over: not cut

TEST(RateCompensation, OutputLandsOnTheTargetWhereTheBoostSuffices) {
  ModelEncoder e;
  e.run(0.87, 2 * kFps);
  e.run(0.87, 2 * kFps);
  EXPECT_NEAR(e.out_bps(2 * kFps), kTarget, 0.02 * kTarget);
}

TEST(RateCompensation, NothingChangesInTheFirstSecond) {
  ModelEncoder e;
  e.run(0.5, kFps - 1);
  EXPECT_EQ(e.asked, kTarget);
  e.run(0.5, 1);
  EXPECT_EQ(e.asked, kTarget);  // asked before its frame
  e.run(0.5, 1);
  EXPECT_GT(e.asked, kTarget);
}

// Content that turns hard after an easy stretch: the boost ends within half a second, so the
// output runs over the target by at most the bound, and not for long.
TEST(RateCompensation, ContentThatUsesTheBoostEndsItWithinHalfASecond) {
  ModelEncoder e;
  e.run(0.5, 3 * kFps);
  ASSERT_GT(e.asked, kTarget);
  uint32_t frames = 0;
  while (e.asked > 1.01 * kTarget && frames < kFps) {
    e.run(1.0, 1);
    ++frames;
  }
  EXPECT_LE(frames, kFps / 2 + 1);
  e.run(1.0, kFps);
  EXPECT_NEAR(e.asked, kTarget, 0.01 * kTarget);
}

TEST(RateCompensation, SmallChangesLeaveTheEncoderAlone) {
  RateCompensation c{kFps};
  for (uint32_t i = 0; i < 2 * kFps; ++i) c.frame(kTarget / 8 / kFps * 9 / 10, kTarget);
  const uint32_t asked = c.ask(kTarget, kTarget);
  EXPECT_NEAR(asked, kTarget / 0.9, 0.001 * kTarget);
  // Within 2 % of what it is asked for now: kept.
  EXPECT_EQ(c.ask(kTarget, asked + asked / 100), asked + asked / 100);
  // Below the target or above the bound: never kept.
  EXPECT_EQ(c.ask(kTarget, kTarget - 1), asked);
  EXPECT_EQ(c.ask(kTarget, 2 * kTarget), asked);
}

TEST(RateCompensation, ResetForgetsWhatWasLearnt) {
  ModelEncoder e;
  e.run(0.5, 2 * kFps);
  ASSERT_GT(e.asked, kTarget);
  e.compensation.reset();
  EXPECT_EQ(e.compensation.ask(kTarget, 0), kTarget);
}

}  // namespace
}  // namespace sorvan::video
