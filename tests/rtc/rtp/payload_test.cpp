/*
 * Checks the step from encoded media to numbered RTP packets, and the store of sent packets.
 * Synthetic H.264 units are joined into an Annex B stream, split again and packed whole,
 * aggregated or in fragments; an Opus packet passes through unchanged. StreamSender gives such
 * payloads sequence numbers and timestamps, and SendHistory finds packets again by number.
 */
#include <gtest/gtest.h>

#include "rtc/rtp/h264_packetizer.h"
#include "rtc/rtp/opus_payload.h"
#include "rtc/rtp/send_history.h"
#include "rtc/rtp/stream_sender.h"

namespace sorvan::rtc::rtp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// size must be at least 1, as the header is written unconditionally. The body octets lie in 1 to
// 251, so no start code can appear inside a unit and no zero at its end can be taken for part of
// the next start code.
Bytes nal(uint8_t header, size_t size) {
  Bytes n(size);
  n[0] = header;
  for (size_t i = 1; i < size; ++i) n[i] = static_cast<uint8_t>(1 + i * 13 % 251);  // never 0
  return n;
}

Bytes annex_b(std::initializer_list<Bytes> nals, bool three_byte = false) {
  Bytes out;
  for (const auto& n : nals) {
    if (!three_byte) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

TEST(AnnexB, SplitsOnThreeAndFourByteStartCodes) {
  const Bytes a = nal(0x67, 5);
  const Bytes b = nal(0x68, 3);
  Bytes stream = {0xFF};  // ignored: before the first start code
  stream.insert(stream.end(), {0, 0, 1});
  stream.insert(stream.end(), a.begin(), a.end());
  stream.insert(stream.end(), {0, 0, 0, 0, 1});  // trailing zero then a 4-byte start code
  stream.insert(stream.end(), b.begin(), b.end());
  stream.insert(stream.end(), {0, 0, 1});  // an empty unit at the end
  const auto units = split_annex_b(stream);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), a);
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), b);
  EXPECT_TRUE(split_annex_b({}).empty());
  EXPECT_TRUE(split_annex_b(Bytes{0, 0, 0, 0}).empty());
}

TEST(H264Packetizer, ParameterSetsInOneStapAThenTheSliceWithTheMarker) {
  const Bytes sps = nal(0x67, 10);
  const Bytes pps = nal(0x68, 4);
  const Bytes idr = nal(0x65, 300);
  const auto out = packetize_h264(annex_b({nal(0x09, 2), sps, pps, idr, nal(0x0C, 5)}));
  ASSERT_EQ(out.size(), 2u);   // AUD and filler dropped
  Bytes stap = {0x78, 0, 10};  // F=0, NRI=3 (the larger), type 24; then size-prefixed units
  stap.insert(stap.end(), sps.begin(), sps.end());
  stap.insert(stap.end(), {0, 4});
  stap.insert(stap.end(), pps.begin(), pps.end());
  EXPECT_EQ(out[0].bytes, stap);
  EXPECT_FALSE(out[0].marker);
  EXPECT_EQ(out[1].bytes, idr);
  EXPECT_TRUE(out[1].marker);
}

TEST(H264Packetizer, FragmentsAboveTheBudgetWithStartAndEndBits) {
  const Bytes big = nal(0x65, 2500);  // NRI 3, type 5
  // The unit's header octet is not sent as body; each fragment spends two octets on an indicator
  // and a header instead. So 2500 - 1 = 2499 body octets go out as 1198 + 1198 + 103.
  const auto out = packetize_h264(annex_b({big}, true), 1200);
  ASSERT_EQ(out.size(), 3u);  // 2499 body octets in chunks of 1198
  Bytes rebuilt = {big[0]};
  for (size_t i = 0; i < out.size(); ++i) {
    const auto& p = out[i].bytes;
    EXPECT_LE(p.size(), 1200u);
    EXPECT_EQ(p[0], 0x60 | 28);
    const uint8_t expected_header =
        static_cast<uint8_t>((i == 0 ? 0x80 : 0) | (i == out.size() - 1 ? 0x40 : 0) | 5);
    EXPECT_EQ(p[1], expected_header) << i;
    EXPECT_EQ(out[i].marker, i == out.size() - 1);
    rebuilt.insert(rebuilt.end(), p.begin() + 2, p.end());
  }
  EXPECT_EQ(rebuilt, big);
}

struct BudgetCase {
  size_t budget;
  size_t nal_size;
  size_t payloads;
};

class H264Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(H264Budget, UnitsFitExactlyOrFragment) {
  const auto [budget, size, payloads] = GetParam();
  const auto out = packetize_h264(annex_b({nal(0x41, size)}), budget);
  ASSERT_EQ(out.size(), payloads);
  size_t body = 0;
  for (const auto& p : out) {
    EXPECT_LE(p.bytes.size(), std::max<size_t>(budget, 3));
    // A unit sent whole counts with its header octet. A fragment has two octets that are not body,
    // and the unit's own header is then missing from the sum.
    body += payloads == 1 ? p.bytes.size() : p.bytes.size() - 2;
  }
  EXPECT_EQ(body, payloads == 1 ? size : size - 1);
}

// With a budget of 1200 a fragment holds 1198 body octets: size 2397 gives 2396 = 2 * 1198 and
// fits in two, 2398 needs a third. A budget of 0 is treated as 3, the least that moves one body
// octet per fragment, so a 4-octet unit becomes 3 fragments.
INSTANTIATE_TEST_SUITE_P(Cases, H264Budget,
                         ::testing::Values(BudgetCase{1200, 1200, 1}, BudgetCase{1200, 1201, 2},
                                           BudgetCase{1200, 2397, 2}, BudgetCase{1200, 2398, 3},
                                           BudgetCase{3, 3, 1}, BudgetCase{0, 4, 3}));

TEST(H264Packetizer, ParameterSetsTooBigForOneStapAGoAlone) {
  const Bytes sps = nal(0x67, 60);
  const Bytes pps = nal(0x68, 60);
  // Aggregated, the two sets would take 1 + (2 + 60) + (2 + 60) = 125 octets, above the budget of
  // 100.
  const auto out = packetize_h264(annex_b({sps, pps, nal(0x65, 20)}), 100);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].bytes, sps);
  EXPECT_EQ(out[1].bytes, pps);
  EXPECT_TRUE(packetize_h264({}).empty());
  EXPECT_TRUE(packetize_h264(annex_b({nal(0x09, 2)})).empty());
}

TEST(OpusPayload, OnePacketUnchanged) {
  const Bytes packet = {0xFC, 1, 2, 3};
  const auto out = packetize_opus(packet);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, packet);
  EXPECT_TRUE(packetize_opus({}).empty());
}

TEST(StreamSender, NumbersWrapAndTheOffsetIsAdded) {
  const StreamStart start{0xCAFE, 0xFFFE, 0xFFFFFF00};
  StreamSender sender(start, 90000);
  const base::Instant t0 = base::Instant{} + 10s;
  // Before the first frame there is no pair of instant and RTP timestamp to count from.
  EXPECT_FALSE(sender.rtp_timestamp_at(t0));
  std::vector<MediaPayload> three = {{{1, 2}, false}, {{3}, false}, {{4, 5, 6}, true}};
  const auto packets = sender.packetize(96, 0x200, t0, three);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].sequence_number, 0xFFFE);
  EXPECT_EQ(packets[1].sequence_number, 0xFFFF);
  EXPECT_EQ(packets[2].sequence_number, 0);
  for (const auto& p : packets) {
    EXPECT_EQ(p.timestamp, 0x100u);  // 0xFFFFFF00 + 0x200 wraps
    EXPECT_EQ(p.ssrc, 0xCAFEu);
  }
  EXPECT_TRUE(packets[2].marker);
  EXPECT_EQ(sender.counts().packet_count, 3u);
  EXPECT_EQ(sender.counts().octet_count, 6u);
  // Counts from the frame at t0 with 90000 ticks a second, in both directions: 10 ms earlier is
  // 900 ticks less, which wraps below zero in 32 bits.
  EXPECT_EQ(sender.rtp_timestamp_at(t0 + 1s), 0x100u + 90000);
  EXPECT_EQ(sender.rtp_timestamp_at(t0 - 10ms), 0x100u - 900);
}

TEST(SendHistory, KeepsTheNewestNumbers) {
  SendHistory history(16);
  EXPECT_EQ(history.capacity(), 16u);
  EXPECT_EQ(SendHistory(1000).capacity(), 1024u);
  const base::Instant t = base::Instant{} + 1s;
  // s wraps from 65535 to 0, so the loop stores 65530 to 65535 and then 0 to 11. Numbers that are
  // equal modulo 16 share a slot, as 65530 and 10 do.
  for (uint16_t s = 65530; s != 12; ++s) {  // 18 numbers into 16 slots
    Packet p;
    p.sequence_number = s;
    history.store(p, t + std::chrono::milliseconds(s % 100));
  }
  EXPECT_FALSE(history.find(65530));  // 10 and 11 took their slots
  EXPECT_FALSE(history.find(65531));
  ASSERT_TRUE(history.find(65532));
  EXPECT_EQ(history.find(65532)->sequence_number, 65532);
  ASSERT_TRUE(history.find(11));
  EXPECT_EQ(history.sent_at(11), t + 11ms);
  // 12 was not stored, but its slot holds 65532, so a lookup must compare the number and not just
  // find the slot full.
  EXPECT_FALSE(history.find(12));
  EXPECT_FALSE(history.sent_at(12));
}

}  // namespace
}  // namespace sorvan::rtc::rtp
