#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/bitrate_controller.h"

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;
const base::Instant kT0 = base::Instant{} + 100s;

TEST(AdaptTarget, Cases) {
  struct Case {
    double estimate, actual;
    uint32_t target, configured;
    std::optional<uint32_t> next;
  };
  const Case cases[] = {
      {5e6, 6e6, 8'000'000, 8'000'000, 4'500'000},
      {5e6, 3e6, 8'000'000, 8'000'000, std::nullopt},  // application-limited
      {5e6, 5.5e6, 8'000'000, 8'000'000, 4'500'000},   // E < 0.95 A though A < 0.55 T
      {9.5e6, 0, 6'000'000, 8'000'000, 6'900'000},
      {9.5e6, 0, 7'500'000, 8'000'000, 8'000'000},    // never above B
      {0.5e6, 2e6, 2'000'000, 8'000'000, 1'500'000},  // the lower bound
      {7.4e6, 8e6, 8'000'000, 8'000'000, std::nullopt},
      {8.0e6, 8e6, 8'000'000, 8'000'000, std::nullopt},
      {6.7e6, 0, 6'000'000, 8'000'000, std::nullopt},  // not above 1.12 T
      // A configured bitrate below the lower bound: the decrease keeps B, no failure.
      {0.2e6, 1e6, 1'000'000, 1'000'000, 1'000'000},
      {0, 1e6, 1'000'000, 1'000'000, 1'000'000},
      {-5e6, 8e6, 8'000'000, 8'000'000, 1'500'000},
      {5e12, 0, 4'000'000'000u, 4'294'967'295u, 4'294'967'295u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adapt_target(c.estimate, c.actual, c.target, c.configured), c.next)
        << c.estimate << " " << c.actual << " " << c.target << " " << c.configured;
  }
}

TEST(SendHistory, KeepsOneSecondAndGrows) {
  SendHistory history;
  for (int i = 0; i < 300; ++i) history.add(kT0 + i * 5ms, 100);  // more than the initial ring
  // At 1495 ms the entries from 495 ms on are at most one second old: 201 of them.
  EXPECT_EQ(history.size(), 201u);
  EXPECT_EQ(history.total_bytes(), 20'100u);
  history.prune(kT0 + 10s);
  EXPECT_EQ(history.size(), 0u);
  EXPECT_EQ(history.total_bytes(), 0u);
  // An entry later than now is age zero; exactly one second old stays.
  history.add(kT0 + 20s, 7);
  history.prune(kT0 + 19s);
  EXPECT_EQ(history.total_bytes(), 7u);
  history.prune(kT0 + 21s);
  EXPECT_EQ(history.total_bytes(), 7u);
  history.prune(kT0 + 21s + 1ns);
  EXPECT_EQ(history.total_bytes(), 0u);
}

TEST(BitrateController, EstimatesAgainstTheSendHistory) {
  auto target = std::make_shared<std::atomic<uint32_t>>(8'000'000);
  BitrateController control(8'000'000, target);
  // 750 kB in the last second is 6 Mbit/s.
  for (int i = 0; i < 60; ++i) control.record_sent(kT0 + i * 16ms, 12'500);
  EXPECT_TRUE(control.handle_estimate(5e6, kT0 + 960ms));
  EXPECT_EQ(target->load(), 4'500'000u);
  EXPECT_EQ(control.updates(), 1u);
  // Infinity and NaN are ignored entirely.
  EXPECT_FALSE(control.handle_estimate(std::numeric_limits<double>::infinity(), kT0 + 970ms));
  EXPECT_FALSE(control.handle_estimate(std::nan(""), kT0 + 970ms));
  EXPECT_EQ(control.updates(), 1u);
  EXPECT_EQ(target->load(), 4'500'000u);
  // Frames older than one second no longer count: A is 0, E = 0.9 T is application-limited.
  EXPECT_FALSE(control.handle_estimate(4'400'000 * 0.96, kT0 + 5s));
  EXPECT_FALSE(control.handle_estimate(4'140'000, kT0 + 5s));
  EXPECT_EQ(target->load(), 4'500'000u);
  EXPECT_EQ(control.updates(), 3u);
  // Climbing back: 15 % per estimate at most, never above B.
  EXPECT_TRUE(control.handle_estimate(20e6, kT0 + 6s));
  EXPECT_EQ(target->load(), 5'175'000u);
  for (int i = 0; i < 10; ++i) control.handle_estimate(20e6, kT0 + 7s);
  EXPECT_EQ(target->load(), 8'000'000u);
  EXPECT_EQ(control.updates(), 14u);
}

}  // namespace
}  // namespace sorvan::session
