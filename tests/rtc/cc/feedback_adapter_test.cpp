/*
 * Checks how transport-wide feedback is matched to the packets that were sent, and how wrapped
 * counters are unwrapped for it. Most tests record sends with a FeedbackAdapter, hand it a
 * feedback message built by a small helper, and compare the report and the bytes still in flight.
 * The adapter keeps state between messages, so the order of sends and feedbacks is part of what is
 * tested. Times are offsets from one fixed start, so nothing depends on a real clock.
 */
#include "rtc/cc/feedback_adapter.h"

#include <gtest/gtest.h>

#include <random>

#include "rtc/cc/sequence_unwrapper.h"

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

const base::Instant kStart{std::chrono::hours(10)};

// Each pair is whether the packet arrived and its arrival delta in microseconds. Packet i gets
// number base + i, cut to 16 bits, so a list starting at 65533 runs on through 0.
rtcp::TransportFeedback feedback(uint16_t base, int32_t reference,
                                 std::vector<std::pair<bool, int64_t>> statuses) {
  rtcp::TransportFeedback f;
  f.base_sequence = base;
  f.reference_time = reference;
  for (size_t i = 0; i < statuses.size(); ++i) {
    f.packets.push_back(
        rtcp::PacketStatus{static_cast<uint16_t>(base + i), statuses[i].first, statuses[i].second});
  }
  return f;
}

TEST(CcSequenceUnwrapper, CountsWrapsAndPlacesReorderedValues) {
  SequenceUnwrapper<16> unwrap;
  EXPECT_EQ(unwrap.unwrap(65534), 65534);
  // Going 3 forward is shorter than 65533 back, so 1 is read as 65536 + 1.
  EXPECT_EQ(unwrap.unwrap(1), 65537);
  EXPECT_EQ(unwrap.unwrap(65535), 65535);  // late, before the wrap
  EXPECT_EQ(unwrap.unwrap(3), 65539);
  // The lowest 24-bit value lies one step after the highest, so it unwraps to 2^23 and not to a
  // value 2^24 lower.
  EXPECT_EQ(SequenceUnwrapper<24>::nearest(-(1 << 23), (1 << 23) - 1), 1 << 23);
  EXPECT_EQ(SequenceUnwrapper<16>::nearest(10, 65540), 65546);
}

TEST(CcFeedbackAdapter, MatchesAcrossTheSequenceWrapWithArrivalDeltas) {
  FeedbackAdapter adapter;
  for (int64_t s = 65533; s < 65540; ++s) adapter.on_sent(s, 1000, kStart + (s - 65533) * 1ms);
  // 65533..65539 on the wire are 65533, 65534, 65535, 0, 1, 2, 3.
  const auto report = adapter.on_feedback(feedback(65533, 100,
                                                   {{true, 1000},
                                                    {true, 2000},
                                                    {false, 0},
                                                    {true, 3000},
                                                    {true, -500},
                                                    {true, 250},
                                                    {true, 0}}),
                                          kStart + 50ms);
  ASSERT_EQ(report.packets.size(), 7u);
  EXPECT_EQ(report.received, 6u);
  EXPECT_EQ(report.lost, 1u);
  EXPECT_EQ(report.packets[3].sequence, 65536);
  ASSERT_TRUE(report.packets[1].arrival && report.packets[0].arrival);
  EXPECT_EQ(*report.packets[1].arrival - *report.packets[0].arrival, 2ms);
  // The missing packet adds no time: the 3000 us delta counts from packet 1, the last one received
  // before it.
  EXPECT_EQ(*report.packets[3].arrival - *report.packets[1].arrival, 3ms);
  EXPECT_EQ(*report.packets[4].arrival - *report.packets[3].arrival, -500us);  // reordered
  EXPECT_EQ(report.packets[6].send_time, kStart + 6ms);
  EXPECT_EQ(report.bytes_in_flight, 0u);
  // The feedback came at 50 ms and the last packet left at 6 ms.
  EXPECT_EQ(report.feedback_delay, 44ms);
}

TEST(CcFeedbackAdapter, LateArrivalIsReportedOnceAndDuplicatesAreSkipped) {
  FeedbackAdapter adapter;
  for (int64_t s = 0; s < 4; ++s) adapter.on_sent(s, 500, kStart + s * 1ms);
  auto first =
      adapter.on_feedback(feedback(0, 0, {{true, 0}, {false, 0}, {true, 1000}}), kStart + 40ms);
  EXPECT_EQ(first.lost, 1u);
  // A packet reported lost leaves the count as well: 2000 bytes sent, less 500 each for 0, 1 and
  // 2.
  EXPECT_EQ(adapter.bytes_in_flight(), 500u);  // packet 3 only
  // The next feedback repeats 0..3 with packet 1 now received.
  auto second = adapter.on_feedback(
      feedback(0, 1, {{true, 0}, {true, 2000}, {true, 1000}, {true, 1000}}), kStart + 140ms);
  // Packets 0 and 2 were already reported received, so only the late 1 and the new 3 appear.
  ASSERT_EQ(second.packets.size(), 2u);
  EXPECT_EQ(second.packets[0].sequence, 1);
  EXPECT_TRUE(second.packets[0].arrival);
  EXPECT_EQ(second.packets[1].sequence, 3);
  EXPECT_EQ(second.lost, 0u);
  EXPECT_EQ(second.late, 1u);
  // The late packet is counted in late alone; received covers just packet 3.
  EXPECT_EQ(second.received, 1u);
  EXPECT_EQ(adapter.bytes_in_flight(), 0u);
}

TEST(CcFeedbackAdapter, ReferenceTimeWrapKeepsArrivalsMonotonic) {
  FeedbackAdapter adapter;
  adapter.on_sent(0, 100, kStart);
  adapter.on_sent(1, 100, kStart + 64ms);
  const int32_t last = (1 << 23) - 1;  // largest 24-bit signed value; the next wraps to -2^23
  auto a = adapter.on_feedback(feedback(0, last, {{true, 0}}), kStart + 30ms);
  auto b = adapter.on_feedback(feedback(1, -(1 << 23), {{true, 0}}), kStart + 94ms);
  ASSERT_TRUE(a.packets.at(0).arrival && b.packets.at(0).arrival);
  // One step of the reference time is 64 ms. Read without unwrapping, the second arrival would
  // land about twelve days before the first.
  EXPECT_EQ(*b.packets[0].arrival - *a.packets[0].arrival, 64ms);
}

TEST(CcFeedbackAdapter, UnsentNumbersAndOutOfOrderSendsAreHandled) {
  FeedbackAdapter adapter;
  adapter.on_sent(10, 100, kStart);
  adapter.on_sent(13, 100, kStart + 1ms);  // 11 and 12 not sent yet
  adapter.on_sent(11, 100, kStart + 2ms);  // sent late; 12 never
  adapter.on_sent(11, 999, kStart + 3ms);  // a repeat changes nothing
  // The statuses cover 9 to 13. Number 9 is marked received but was never sent, so it yields no
  // entry.
  auto report = adapter.on_feedback(
      feedback(9, 0, {{true, 0}, {true, 0}, {true, 0}, {false, 0}, {true, 0}}), kStart + 20ms);
  ASSERT_EQ(report.packets.size(), 3u);
  EXPECT_EQ(report.packets[0].sequence, 10);
  EXPECT_EQ(report.packets[1].sequence, 11);
  EXPECT_EQ(report.packets[1].size, 100u);
  EXPECT_EQ(report.packets[1].send_time, kStart + 2ms);
  EXPECT_EQ(report.packets[2].sequence, 13);
  EXPECT_EQ(report.lost, 0u);  // 12 was never sent: not a loss
}

TEST(CcFeedbackAdapter, ArbitraryFeedbackNeverBreaksTheBookkeeping) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(5);
  FeedbackAdapter adapter;
  base::Instant now = kStart;
  int64_t sequence = 60000;
  for (int round = 0; round < 2000; ++round) {
    now += 1ms;
    adapter.on_sent(sequence++, 1 + random() % 1500, now);
    rtcp::TransportFeedback f;
    f.base_sequence = static_cast<uint16_t>(random());
    // Covers the whole signed 24-bit range, from -2^23 to 2^23 - 1, so the reference time jumps
    // both ways between rounds.
    f.reference_time = static_cast<int32_t>(random() % (1 << 24)) - (1 << 23);
    const size_t count = random() % 40;
    for (size_t i = 0; i < count; ++i) {
      f.packets.push_back(rtcp::PacketStatus{static_cast<uint16_t>(f.base_sequence + i),
                                             random() % 2 == 0,
                                             static_cast<int64_t>(random() % 60000) - 30000});
    }
    const auto report = adapter.on_feedback(f, now);
    EXPECT_LE(report.packets.size(), count);
    // At most 2000 packets of up to 1500 bytes are ever sent. An unsigned total that dropped below
    // zero, say by removing a packet twice, would wrap far past this bound.
    EXPECT_LE(report.bytes_in_flight, 2000u * 1500u);
  }
}

}  // namespace
}  // namespace sorvan::rtc::cc
