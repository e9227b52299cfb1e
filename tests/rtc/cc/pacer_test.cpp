/*
 * Runs the pacer and the retransmission limiter on made-up instants counted from kStart, so
 * nothing sleeps and the timing is exact. Packets are plain ints or chars, which makes the order
 * they leave in directly visible. The pacer is driven as a sender would drive it: enqueue, poll
 * until it yields nothing, then ask next_send_time when to poll again. The limiter keeps state
 * between calls, so the order of the allow calls within a test matters.
 */
#include "rtc/cc/pacer.h"

#include <gtest/gtest.h>

#include "rtc/cc/retransmission_limiter.h"

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

const base::Instant kStart{std::chrono::hours(10)};

// One packet is 10 000 bits, which takes 4 ms at 2.5 Mbit/s.
TEST(CcPacer, SpreadsAKeyFrameAtTheMultipleOfTheTarget) {
  Pacer<int> pacer(1'000'000);  // paced at 2.5 Mbit/s
  for (int i = 0; i < 100; ++i) pacer.enqueue(PacketClass::video, 1250, i, kStart);
  base::Instant now = kStart;
  std::vector<base::Instant> sent;
  int expected = 0;
  while (sent.size() < 100 && now < kStart + 2s) {
    while (auto item = pacer.poll(now)) {
      EXPECT_EQ(*item, expected++);  // in order
      sent.push_back(now);
    }
    const auto next = pacer.next_send_time(now);
    if (!next) break;
    EXPECT_GE(*next, now);
    // The extra 100 us keeps the loop moving even if next_send_time answers with the present
    // instant.
    now = std::max(*next, now + 100us);
  }
  ASSERT_EQ(sent.size(), 100u);
  // 125 000 bytes at 2.5 Mbit/s: 400 ms, less the first burst.
  const double span_ms =
      std::chrono::duration<double, std::milli>(sent.back() - sent.front()).count();
  EXPECT_NEAR(span_ms, 400, 15);
  // No 10 ms holds more than the burst allowance plus one packet.
  for (size_t i = 0; i < sent.size(); ++i) {
    size_t in_window = 0;
    for (size_t j = i; j < sent.size() && sent[j] - sent[i] < 10ms; ++j) ++in_window;
    EXPECT_LE(in_window, 4u);
  }
  EXPECT_FALSE(pacer.next_send_time(now));
}

TEST(CcPacer, ACeilingCapsTheMultipleButNeverTheTargetAndAFloorHolds) {
  struct Case {
    double target;
    std::optional<double> ceiling;
    double floor;
    double rate;
  };
  // The rate starts as 2.5 times the target. A ceiling of 3 000 000 leaves 2 500 000 alone, while
  // one of 500 000 lies below the target, so the target of 1 000 000 wins. A target of 500 000
  // gives 1 250 000, which the floor lifts to 1 800 000.
  for (const Case c :
       {Case{1'000'000, std::nullopt, 0, 2'500'000}, Case{1'000'000, 2'000'000, 0, 2'000'000},
        Case{1'000'000, 3'000'000, 0, 2'500'000}, Case{1'000'000, 500'000, 0, 1'000'000},
        Case{1'000'000, 1'800'000, 1'800'000, 1'800'000},
        // a floor above the multiple: what is made still leaves
        Case{500'000, 1'800'000, 1'800'000, 1'800'000},
        Case{1'000'000, 2'000'000, 1'200'000, 2'000'000}}) {
    Pacer<int> pacer(100'000);
    pacer.set_target_bitrate(c.target, c.ceiling, c.floor);
    EXPECT_DOUBLE_EQ(pacer.pacing_rate(), c.rate)
        << c.target << " " << c.ceiling.value_or(-1) << " " << c.floor;
  }
}

TEST(CcPacer, AudioFirstThenRetransmissionsThenVideo) {
  Pacer<char> pacer(100'000);
  pacer.enqueue(PacketClass::video, 1500, 'v', kStart);
  pacer.enqueue(PacketClass::retransmission, 1500, 'r', kStart);
  pacer.enqueue(PacketClass::audio, 100, 'a', kStart);
  EXPECT_EQ(pacer.poll(kStart), 'a');
  EXPECT_EQ(pacer.poll(kStart), 'r');
  // The budget is spent now; audio still goes at once, video waits.
  EXPECT_FALSE(pacer.poll(kStart));
  pacer.enqueue(PacketClass::audio, 100, 'b', kStart);
  // Waiting audio makes the next send time the present one, although the budget holds video back.
  EXPECT_EQ(pacer.next_send_time(kStart), kStart);
  EXPECT_EQ(pacer.poll(kStart), 'b');
  const auto next = pacer.next_send_time(kStart);
  ASSERT_TRUE(next);
  EXPECT_GT(*next, kStart);
  EXPECT_EQ(pacer.poll(*next), 'v');
}

TEST(CcPacer, DropsStaleVideoAndBoundsTheQueue) {
  Pacer<int> slow(100'000, PacerConfig{.max_queue_time = 500ms, .max_queued_packets = 50});
  for (int i = 0; i < 80; ++i) slow.enqueue(PacketClass::video, 1200, i, kStart);
  EXPECT_EQ(slow.queued(), 50u);  // the 30 oldest made room
  EXPECT_EQ(slow.dropped(), 30u);
  // Packets 0 to 29 were dropped, so 30 is now the head.
  EXPECT_EQ(slow.poll(kStart), 30);
  slow.enqueue(PacketClass::audio, 100, -1, kStart + 600ms);
  slow.enqueue(PacketClass::video, 1200, 99, kStart + 600ms);
  // Everything older than 500 ms is gone; audio and the fresh frame remain.
  EXPECT_EQ(slow.poll(kStart + 600ms), -1);
  EXPECT_EQ(slow.queued(), 1u);
  // 30 dropped for space plus the 49 left after the poll (31 to 79), which are 600 ms old.
  EXPECT_EQ(slow.dropped(), 79u);
  EXPECT_EQ(slow.queued_bytes(), 1200u);
}

TEST(CcRetransmissionLimiter, OncePerRoundTripYoungEnoughAndWithinItsShare) {
  RetransmissionLimiter limiter;
  const auto rtt = 100ms;
  EXPECT_TRUE(limiter.allow(7, 500, 1200, kStart, kStart + 50ms, rtt, 2'000'000));
  // Only 50 ms after the granted resend, less than the 100 ms round trip; at 151 ms it is 101 ms
  // and passes.
  EXPECT_FALSE(limiter.allow(7, 500, 1200, kStart, kStart + 100ms, rtt, 2'000'000));
  EXPECT_TRUE(limiter.allow(8, 500, 1200, kStart, kStart + 100ms, rtt, 2'000'000));  // other SSRC
  EXPECT_TRUE(limiter.allow(7, 500, 1200, kStart, kStart + 151ms, rtt, 2'000'000));
  EXPECT_FALSE(limiter.allow(7, 501, 1200, kStart, kStart + 1100ms, rtt, 2'000'000));  // too old
  // 1 Mbit/s over half a second is 62 500 bytes: 52 resends of 1200 bytes.
  RetransmissionLimiter budget;
  int allowed = 0;
  for (uint16_t s = 0; s < 100; ++s) {
    if (budget.allow(1, s, 1200, kStart, kStart + 10ms, rtt, 1'000'000)) ++allowed;
  }
  EXPECT_EQ(allowed, 52);
  // The resends at 10 ms still fill the half second here; at 520 ms they are 510 ms old and no
  // longer count.
  EXPECT_FALSE(budget.allow(1, 150, 1200, kStart + 400ms, kStart + 400ms, rtt, 1'000'000));
  EXPECT_TRUE(budget.allow(1, 200, 1200, kStart + 500ms, kStart + 520ms, rtt, 1'000'000));
}

}  // namespace
}  // namespace sorvan::rtc::cc
