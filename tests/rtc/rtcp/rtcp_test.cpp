/*
 * Pins the RTCP wire format from both sides: packets are written and compared with exact octets,
 * and hand-made octets are parsed and compared with field values. Most cases go through a helper
 * that insists on a single, unskipped packet. The parser tests separate a bad body, which costs
 * one packet, from bad framing, which fails the whole compound. The last tests cover NTP
 * timestamps and the compact 16.16 durations used in reports.
 */
#include <gtest/gtest.h>

#include <random>

#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/writer.h"

namespace sorvan::rtc::rtcp {
namespace {

using Bytes = std::vector<uint8_t>;

// Insists on exactly one packet and nothing skipped, so a test that uses it also proves that the
// parser recognised the packet rather than passing over it.
Packet only(const Bytes& bytes) {
  auto c = parse_compound(bytes);
  EXPECT_TRUE(c) << c.error();
  EXPECT_EQ(c->packets.size(), 1u);
  EXPECT_EQ(c->skipped, 0u);
  return c->packets.at(0);
}

TEST(RtcpWire, PliAndFirBytes) {
  Bytes out;
  write(Pli{0x11223344, 0x55667788}, out);
  // 0x81 is version 2 with format 1. The length field counts 32-bit words minus one, so 2 stands
  // for these 12 octets.
  EXPECT_EQ(out, (Bytes{0x81, 206, 0, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
  EXPECT_EQ(std::get<Pli>(only(out)), (Pli{0x11223344, 0x55667788}));

  out.clear();
  write(Fir{1, 0, {{0xAABBCCDD, 7}}}, out);
  // Format 4 gives 0x84. Each entry takes two words: the SSRC, then the command sequence number 7
  // and three reserved octets.
  EXPECT_EQ(out,
            (Bytes{0x84, 206, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 7, 0, 0, 0}));
  EXPECT_EQ(std::get<Fir>(only(out)), (Fir{1, 0, {{0xAABBCCDD, 7}}}));
}

TEST(RtcpWire, NackGroupsIntoPidAndBitmask) {
  Bytes out;
  write(Nack{1, 2, {100, 101, 116, 117}}, out);
  // PID 100 with bits for 101 (bit 0) and 116 (bit 15); 117 starts a new pair.
  EXPECT_EQ(out,
            (Bytes{0x81, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 100, 0x80, 0x01, 0, 117, 0, 0}));
  EXPECT_EQ(std::get<Nack>(only(out)).sequence_numbers,
            (std::vector<uint16_t>{100, 101, 116, 117}));
  // Across the wrap.
  out.clear();
  // The distance from the PID has to be taken modulo 65536: 0 and 1 lie one and two after 65535.
  write(Nack{1, 2, {65535, 0, 1}}, out);
  EXPECT_EQ(std::get<Nack>(only(out)).sequence_numbers, (std::vector<uint16_t>{65535, 0, 1}));
}

TEST(RtcpWire, RembMantissaAndExponent) {
  // 1 000 000 bit/s is 250000 · 2^2: the mantissa fits its 18 bits exactly.
  Bytes out;
  write(Remb{9, 1'000'000, {0x01020304}}, out);
  ASSERT_EQ(out.size(), 24u);
  EXPECT_EQ(out[0], 0x8F);
  EXPECT_EQ(out[1], 206);
  EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 16), (Bytes{'R', 'E', 'M', 'B'}));
  EXPECT_EQ(out[16], 1);
  const Remb back = std::get<Remb>(only(out));
  EXPECT_EQ(back.bitrate_bps, 1'000'000u);
  // The 18-bit mantissa 250000 is 0x3D090. Its top two bits, 3, share an octet with the exponent
  // 2, giving 0x0B; 0xD090 follows.
  EXPECT_EQ(Bytes(out.begin() + 17, out.begin() + 20),
            (Bytes{(2 << 2) | 0x3, 0xD0, 0x90}));  // 2, 0x3D090
  EXPECT_EQ(back.ssrcs, (std::vector<uint32_t>{0x01020304}));

  // A hand-made one: exponent 10, mantissa 0x3FFFF.
  const Bytes wire = {0x8F, 206,  0, 5,   0,   0,   0,   9, 0,
                      0,    0,    0, 'R', 'E', 'M', 'B', 1, (10 << 2) | 0x3,
                      0xFF, 0xFF, 0, 0,   0,   5};
  EXPECT_EQ(std::get<Remb>(only(wire)).bitrate_bps, uint64_t{0x3FFFF} << 10);
}

TEST(RtcpWire, TransportFeedbackRunLengthChunk) {
  // Base 1, three packets received with small deltas 1 ms, 0, 2 ms; reference 16 × 64 ms;
  // padded with the P bit.
  const Bytes wire = {0xAF, 205, 0, 6, 0,  0, 0,    1,    0, 0, 0, 2, 0, 1,
                      0,    3,   0, 0, 16, 5, 0x20, 0x03, 4, 0, 8, 0, 0, 3};
  const auto f = std::get<TransportFeedback>(only(wire));
  EXPECT_EQ(f.base_sequence, 1);
  EXPECT_EQ(f.reference_time, 16);
  EXPECT_EQ(f.reference_time_us(), 16 * 64000);
  EXPECT_EQ(f.feedback_count, 5);
  EXPECT_EQ(f.packets, (std::vector<PacketStatus>{{1, true, 1000}, {2, true, 0}, {3, true, 2000}}));
}

TEST(RtcpWire, TransportFeedbackTwoBitVectorWithLossAndNegativeDelta) {
  // 1|1 then symbols small, none, large, small (rest unused); deltas 1 ms, -2 ms, 0.5 ms.
  const Bytes wire = {0xAF, 205, 0,    6,    0,    0, 0,    1,    0, 0,    0,    2, 0, 10,
                      0,    4,   0xFF, 0xFF, 0xFE, 0, 0xD2, 0x40, 4, 0xFF, 0xF8, 2, 0, 2};
  const auto f = std::get<TransportFeedback>(only(wire));
  EXPECT_EQ(f.reference_time, -2);  // 24-bit signed
  EXPECT_EQ(f.packets, (std::vector<PacketStatus>{
                           {10, true, 1000}, {11, false, 0}, {12, true, -2000}, {13, true, 500}}));
}

TEST(RtcpWire, TransportFeedbackWrittenReadsBack) {
  TransportFeedback f;
  f.sender_ssrc = 1;
  f.media_ssrc = 2;
  // Starting at 65530, the sequence numbers wrap after six of the 40 packets.
  f.base_sequence = 65530;
  f.reference_time = 1234;
  f.feedback_count = 9;
  for (uint16_t i = 0; i < 40; ++i) {
    const bool received = i % 7 != 3;
    // The mix needs both delta sizes: −4000 µs is negative and 80000 µs is 320 units, more than
    // one octet holds, while 0 to 750 µs fit a small delta. All are multiples of 250 µs, so
    // nothing is lost to rounding. Lost packets carry 0, as the parser reports them.
    const int64_t delta = i % 11 == 0 ? -4000 : (i % 5 == 0 ? 80000 : 250 * (i % 4));
    f.packets.push_back({static_cast<uint16_t>(65530 + i), received, received ? delta : 0});
  }
  Bytes out;
  write(f, out);
  EXPECT_EQ(out.size() % 4, 0u);
  EXPECT_EQ(std::get<TransportFeedback>(only(out)), f);
}

TEST(RtcpWire, SenderReportCompoundCarriesTheCname) {
  SenderReport sr{0xCAFEBABE, 0x0123456789ABCDEFull, 90000, 10, 12000, {}};
  const Bytes compound = write_sender_report_compound(sr, "abcdefgh");
  auto c = parse_compound(compound);
  ASSERT_TRUE(c);
  // The report comes first and the SDES second; the CNAME chunk must name the same SSRC as the
  // report.
  ASSERT_EQ(c->packets.size(), 2u);
  EXPECT_EQ(std::get<SenderReport>(c->packets[0]), sr);
  const Sdes& sdes = std::get<Sdes>(c->packets[1]);
  ASSERT_EQ(sdes.chunks.size(), 1u);
  EXPECT_EQ(sdes.chunks[0].ssrc, sr.ssrc);
  EXPECT_EQ(sdes.chunks[0].items, (std::vector<SdesItem>{{kSdesCname, "abcdefgh"}}));
  EXPECT_EQ(compound[0], 0x80);  // SR with no report block
  EXPECT_EQ(compound[1], 200);
  EXPECT_EQ(compound.size() % 4, 0u);
}

TEST(RtcpWire, ReceiverReportBlocksAndBye) {
  // The −3 exercises the sign of the 24-bit cumulative loss, which duplicates can push below zero.
  // 0x00010005 is sequence number 5 after one wrap, and 65536 is a delay of one second.
  ReceiverReport rr{5, {{7, 25, -3, 0x00010005, 40, 0x11112222, 65536}}};
  Bye bye{{5, 6}, "done"};
  Bytes out;
  write(rr, out);
  // write() appends, so two calls on the same buffer build one compound.
  write(bye, out);
  auto c = parse_compound(out);
  ASSERT_TRUE(c);
  ASSERT_EQ(c->packets.size(), 2u);
  EXPECT_EQ(std::get<ReceiverReport>(c->packets[0]), rr);
  EXPECT_EQ(std::get<Bye>(c->packets[1]), bye);
}

TEST(RtcpParse, UnknownOrBrokenBodiesAreSkippedBrokenFramingFails) {
  Bytes good;
  write(Pli{1, 2}, good);
  Bytes app = {0x80, 204, 0, 1, 0, 0, 0, 1};                      // APP: unknown to us
  Bytes short_pli = {0x81, 206, 0, 1, 0, 0, 0, 1};                // body of 4 octets
  Bytes bad_padding = {0xA1, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0};  // padding count 0
  // The valid PLI goes last: finding it proves that the parser steps over each bad body by the
  // length in its header.
  Bytes all = app;
  for (const Bytes* b : {&short_pli, &bad_padding, &good})
    all.insert(all.end(), b->begin(), b->end());
  auto c = parse_compound(all);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->skipped, 3u);
  ASSERT_EQ(c->packets.size(), 1u);
  EXPECT_EQ(std::get<Pli>(c->packets[0]), (Pli{1, 2}));

  // Framing errors, in order: no octets, fewer than a header's four, version 1 in 0x41, and a
  // length of 9 that claims 40 octets where 8 are present.
  EXPECT_FALSE(parse_compound({}));
  EXPECT_FALSE(parse_compound(Bytes{0x81, 206, 0}));
  EXPECT_FALSE(parse_compound(Bytes{0x41, 206, 0, 0}));
  EXPECT_FALSE(parse_compound(Bytes{0x81, 206, 0, 9, 0, 0, 0, 0}));
  EXPECT_TRUE(is_rtcp(good));
  // A second octet of 96 is an RTP payload type, outside the RTCP range.
  EXPECT_FALSE(is_rtcp(Bytes{0x80, 96}));
}

TEST(RtcpParse, ArbitraryBytesNeverCrash) {
  std::mt19937 random(11);
  size_t parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    // Sizes run from 4 to 64 octets in whole words.
    Bytes d((random() % 16 + 1) * 4);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    // The header is forced to be plausible so that random data gets past the framing checks and
    // into the body parsers: version 2, a type from 200 to 207 and a length that matches the
    // buffer. The padding bit and the count stay random.
    d[0] = static_cast<uint8_t>(0x80 | (d[0] & 0x3F));
    d[1] = static_cast<uint8_t>(200 + random() % 8);
    d[2] = 0;
    d[3] = static_cast<uint8_t>(d.size() / 4 - 1);
    if (auto c = parse_compound(d)) parsed += c->packets.size();
  }
  // Guards against a loop in which everything is rejected early and the body parsers go untested.
  EXPECT_GT(parsed, 0u);
}

TEST(RtcpWire, ExtendedReportReceiverReferenceTime) {
  // XR from SSRC 0x11223344: one RRTR block with NTP 0x0102030405060708.
  const Bytes wire = {0x80, 207, 0,    4,    0x11, 0x22, 0x33, 0x44, 4,    0,
                      0,    2,   0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const auto xr = std::get<ExtendedReport>(only(wire));
  EXPECT_EQ(xr.ssrc, 0x11223344u);
  EXPECT_EQ(xr.reference_times, (std::vector<uint64_t>{0x0102030405060708ull}));
  EXPECT_TRUE(xr.dlrr.empty());
  Bytes out;
  write(xr, out);
  // Writing the parsed packet back must reproduce the input octet for octet.
  EXPECT_EQ(out, wire);
}

TEST(RtcpWire, ExtendedReportDlrrBytes) {
  ExtendedReport xr;
  xr.ssrc = 0xCAFEBABE;
  xr.dlrr = {{0x00000001, 0x12345678, 0x00010000}, {0x0A0B0C0D, 0xFFFFFFFF, 0x00008000}};
  Bytes out;
  write(xr, out);
  // Block type 5 has length 6 because each of the two entries takes three words: SSRC, last
  // reference time and delay. With the block header and the sender's SSRC, that makes the packet
  // length 8.
  const Bytes want = {0x80, 207,  0,    8,    0xCA, 0xFE, 0xBA, 0xBE, 5, 0, 0,    6,
                      0,    0,    0,    1,    0x12, 0x34, 0x56, 0x78, 0, 1, 0,    0,
                      0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0};
  EXPECT_EQ(out, want);
  EXPECT_EQ(std::get<ExtendedReport>(only(out)), xr);
}

TEST(RtcpParse, ExtendedReportBlocksOfOtherTypesAreSkippedOverrunsAreMalformed) {
  // A VoIP-metrics-like block (type 7, 2 words of body) between two RRTRs: both RRTRs count.
  const Bytes mixed = {0x80, 207, 0,    10,   0, 0, 0, 9, 4, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 7, 0,
                       0,    2,   0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 4, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4};
  const auto xr = std::get<ExtendedReport>(only(mixed));
  // The second value is found only if the unknown block is stepped over by its own length.
  EXPECT_EQ(xr.reference_times, (std::vector<uint64_t>{0x100000002ull, 0x300000004ull}));
  // An RRTR with the wrong length is not one; a DLRR of 4 words is not a whole list.
  const Bytes odd = {0x80, 207, 0, 6, 0, 0, 0, 9, 4, 0, 0, 1, 0, 0,
                     0,    1,   5, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
  // only() also shows that the packet counts as parsed, not skipped, although neither block yields
  // an entry.
  const auto xr2 = std::get<ExtendedReport>(only(odd));
  EXPECT_TRUE(xr2.reference_times.empty());
  EXPECT_TRUE(xr2.dlrr.empty());
  // A block that claims more than the packet holds: the packet is skipped, the datagram stands.
  const Bytes overrun = {0x80, 207, 0, 3, 0, 0, 0, 9, 5, 0, 0, 3, 0, 0, 0, 1};
  auto c = parse_compound(overrun);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->skipped, 1u);
  EXPECT_TRUE(c->packets.empty());
  // The packet header claims 12 octets and 10 are present. This is a framing error, so the
  // compound fails instead of one packet being skipped.
  const Bytes header_cut = {0x80, 207, 0, 2, 0, 0, 0, 9, 4, 0};  // shorter than its length
  EXPECT_FALSE(parse_compound(header_cut));
  const Bytes only_ssrc = {0x80, 207, 0, 1, 0, 0, 0, 9};
  EXPECT_EQ(std::get<ExtendedReport>(only(only_ssrc)), (ExtendedReport{9, {}, {}}));
}

TEST(NtpTime, CompactDurations) {
  using namespace std::chrono;
  // The unit is 1/65536 s, about 15.26 µs, and fractions are cut off: 15 µs gives 0 and 16 µs
  // gives 1. Negative durations become 0, and those too long for 16 bits of seconds saturate.
  EXPECT_EQ(compact_duration(seconds(1)), 0x10000u);
  EXPECT_EQ(compact_duration(milliseconds(500)), 0x8000u);
  EXPECT_EQ(compact_duration(microseconds(15)), 0u);  // below 1/65536 s
  EXPECT_EQ(compact_duration(microseconds(16)), 1u);
  EXPECT_EQ(compact_duration(-seconds(1)), 0u);
  EXPECT_EQ(compact_duration(hours(24)), 0xFFFFFFFFu);  // beyond 65535 s
}

TEST(NtpTime, ClockFollowsTheMonotonicClockFromOneWallReading) {
  using namespace std::chrono;
  const base::Instant at{seconds(500)};
  const auto wall = system_clock::time_point{} + seconds(1'700'000'000);
  const NtpClock clock(at, wall);
  // The wall clock is given once, at construction; later times are that reading plus the monotonic
  // difference. The −2 s case shows that instants before the reading work too.
  EXPECT_EQ(clock.ntp_time(at), ntp_time_from_system(wall));
  EXPECT_EQ(clock.ntp_time(at + milliseconds(1500)),
            ntp_time_from_system(wall + milliseconds(1500)));
  EXPECT_EQ(clock.ntp_time(at - seconds(2)), ntp_time_from_system(wall - seconds(2)));
  // Without a reading: the monotonic clock's own epoch.
  EXPECT_EQ(NtpClock{}.ntp_time(at),
            ntp_time_from_system(system_clock::time_point{} + seconds(500)));
}

TEST(NtpTime, FromSystemClock) {
  using namespace std::chrono;
  // NTP counts from 1900, which is 2,208,988,800 s before the Unix epoch. Seconds fill the upper
  // 32 bits and the fraction the lower, so half a second is 0x80000000.
  EXPECT_EQ(ntp_time_from_system(system_clock::time_point{}), uint64_t{2'208'988'800} << 32);
  const auto half = system_clock::time_point{} + milliseconds(1500);
  EXPECT_EQ(ntp_time_from_system(half), (uint64_t{2'208'988'801} << 32) | 0x80000000u);
  // The compact form is the middle 32 bits: the low half of the seconds and the high half of the
  // fraction.
  EXPECT_EQ(compact_ntp(0x0000AAAABBBB0000ull), 0xAAAABBBBu);
}

}  // namespace
}  // namespace sorvan::rtc::rtcp
