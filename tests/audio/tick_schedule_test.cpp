#include "audio/tick_schedule.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sorvan::audio {
namespace {

using std::chrono::milliseconds;

const base::Instant t0{};

TEST(TickSchedule, OnTimeTicksSleepToAbsoluteDeadlines) {
  TickSchedule schedule(t0);
  // Work of 7 ms per tick does not push the schedule.
  base::Instant now = t0;
  for (int k = 1; k <= 5; ++k) {
    const auto wait = schedule.next_wait(now);
    ASSERT_TRUE(wait.has_value());
    EXPECT_EQ(*wait, t0 + milliseconds(20 * k));
    now = *wait + milliseconds(7);
  }
}

struct LateCase {
  const char* name;
  int late_ms;               // how late the first tick comes after its deadline
  int ticks_without_sleep;   // ticks (after that one) that find their deadline passed
  int next_sleep_target_ms;  // the first sleep after them, from t0
};

class TickScheduleLateness : public ::testing::TestWithParam<LateCase> {};

TEST_P(TickScheduleLateness, CatchesUpOrRebases) {
  const LateCase c = GetParam();
  TickSchedule schedule(t0);
  const base::Instant now = t0 + milliseconds(20 + c.late_ms);
  EXPECT_FALSE(schedule.next_wait(now).has_value());
  int without_sleep = 0;
  std::optional<base::Instant> wait;
  while (!(wait = schedule.next_wait(now))) ++without_sleep;
  EXPECT_EQ(without_sleep, c.ticks_without_sleep);
  EXPECT_EQ(*wait, t0 + milliseconds(c.next_sleep_target_ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickScheduleLateness,
    ::testing::Values(LateCase{"exactly_on_deadline", 0, 0, 40},
                      // 60 ms late: three more ticks run at once until the schedule is met.
                      LateCase{"late_60ms", 60, 3, 100},
                      // 100 ms is still kept in the schedule (strictly more re-bases).
                      LateCase{"late_100ms", 100, 5, 140},
                      // 150 ms late: the schedule moves to now, no burst of ticks.
                      LateCase{"late_150ms", 150, 0, 190}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvan::audio
