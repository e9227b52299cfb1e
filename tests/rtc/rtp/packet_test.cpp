/*
 * Checks RTP packets against hand-written octets and by parsing back what serialize produced.
 * Packets are filled through fields and extension setters, written to wire bytes and compared
 * field by field after parse, while malformed input must come back as an error with text. The
 * later tests cover the values carried in header extensions, the 16-bit transport counter, and
 * retransmission packets that are wrapped and then unwrapped.
 */
#include "rtc/rtp/packet.h"

#include <gtest/gtest.h>

#include <random>

#include "rtc/rtp/header_extensions.h"
#include "rtc/rtp/rtx.h"

namespace sorvan::rtc::rtp {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RtpPacket, SerializesTheHeaderByteForByte) {
  Packet p;
  p.marker = true;
  p.payload_type = 96;
  p.sequence_number = 0x1234;
  p.timestamp = 0xDEADBEEF;
  p.ssrc = 0x01020304;
  set_mid(p, kDefaultExtensionIds, "0");
  p.payload = {0xAA, 0xBB};
  // V=2 X=1, M|96, then the 0xBEDE block: one word holding id 1 (length 1) "0" and padding.
  const Bytes expected = {0x90, 0xE0, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03,
                          0x04, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0x30, 0x00, 0x00, 0xAA, 0xBB};
  EXPECT_EQ(serialize(p), expected);
  EXPECT_EQ(serialized_size(p), expected.size());

  auto back = parse(expected);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->marker);
  EXPECT_EQ(back->payload_type, 96);
  EXPECT_EQ(back->sequence_number, 0x1234);
  EXPECT_EQ(back->timestamp, 0xDEADBEEFu);
  EXPECT_EQ(back->ssrc, 0x01020304u);
  EXPECT_EQ(mid(*back, kDefaultExtensionIds), "0");
  EXPECT_EQ(back->payload, (Bytes{0xAA, 0xBB}));
}

TEST(RtpPacket, LongElementsUseTheTwoByteFormAndPaddingIsRemoved) {
  Packet p;
  p.payload_type = 111;
  p.csrcs = {7, 8};
  p.set_extension(3, Bytes(20, 0x5A));  // too long for the one-byte form
  p.set_extension(1, Bytes{1});
  p.payload = {1, 2, 3};
  p.padding = 4;
  const Bytes wire = serialize(p);
  ASSERT_EQ(wire.size() % 4, 3u);  // 12 + 8 + 4 + 24 + 3 + 4: padding counted in, payload odd
  EXPECT_EQ(wire[0] & 0x20, 0x20);
  EXPECT_EQ(wire.back(), 4);
  // Two CSRCs of 4 octets move the extension block from offset 12 to 20. One element over 16
  // octets puts the whole block in the two-byte form, so id 1 with its single octet is written
  // that way too.
  EXPECT_EQ(wire[20], 0x10);  // the two-byte profile 0x100x
  auto back = parse(wire);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->csrcs, (std::vector<uint32_t>{7, 8}));
  ASSERT_TRUE(back->extension(3));
  EXPECT_EQ(back->extension(3)->data, Bytes(20, 0x5A));
  EXPECT_EQ(back->extension(1)->data, Bytes{1});
  EXPECT_EQ(back->payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(back->padding, 4);
}

struct Malformed {
  const char* name;
  Bytes bytes;
};

class RtpParseRejects : public ::testing::TestWithParam<Malformed> {};

TEST_P(RtpParseRejects, WithAReason) {
  const auto r = parse(GetParam().bytes);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

// In csrc_overrun 0x82 declares two CSRCs, 8 octets, and 4 follow. In element_overrun 0x13 is id 1
// with length bits 3, meaning 4 octets, and 3 are left in the block. padding_too_long claims 3
// octets of padding where 2 follow the 12-octet header; a count of 0 is refused too, since the
// count includes its own octet.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtpParseRejects,
    ::testing::Values(
        Malformed{"empty", {}}, Malformed{"short", {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        Malformed{"version_1", {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}},
        Malformed{"csrc_overrun", {0x82, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5}},
        Malformed{"extension_header_overrun", {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE}},
        Malformed{"extension_length_overrun",
                  {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 2, 0x10, 0, 0, 0}},
        Malformed{"element_overrun",
                  {0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE, 0xDE, 0, 1, 0x13, 0, 0, 0}},
        Malformed{"padding_zero", {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 0}},
        Malformed{"padding_too_long", {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtpPacket, ArbitraryBytesParseOrFailAndWhatParsesRoundTrips) {
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    Bytes d(random() % 64);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    // Sets the version to 2 and leaves the other six bits random; otherwise about three in four
    // inputs would stop at the version check and never reach the CSRC, extension and padding code.
    if (!d.empty()) d[0] = static_cast<uint8_t>((d[0] & 0x3F) | 0x80);
    const auto p = parse(d);
    if (!p) continue;
    const auto again = parse(serialize(*p));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload, p->payload);
    EXPECT_EQ(again->sequence_number, p->sequence_number);
    EXPECT_EQ(again->extensions.size(), p->extensions.size());
  }
}

TEST(RtpHeaderExtensions, ValuesAndAbsentIds) {
  // The value counts units of 1/2^18 s in 24 bits: 1 s is 2^18, 250 ms is 2^16, and 64 s is 2^24,
  // which no longer fits.
  EXPECT_EQ(abs_send_time_value(std::chrono::seconds(1)), 1u << 18);
  EXPECT_EQ(abs_send_time_value(std::chrono::milliseconds(250)), 1u << 16);
  EXPECT_EQ(abs_send_time_value(std::chrono::seconds(64)), 0u);  // wraps every 64 s
  EXPECT_EQ(abs_send_time_value(std::chrono::seconds(65)), 1u << 18);

  Packet p;
  set_transport_sequence(p, kDefaultExtensionIds, 0xABCD);
  ASSERT_TRUE(p.extension(kDefaultExtensionIds.transport_cc));
  EXPECT_EQ(p.extension(kDefaultExtensionIds.transport_cc)->data, (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(transport_sequence(p, kDefaultExtensionIds), 0xABCD);
  set_abs_send_time(p, kDefaultExtensionIds, std::chrono::seconds(2));
  EXPECT_EQ(p.extension(kDefaultExtensionIds.abs_send_time)->data, (Bytes{0x08, 0x00, 0x00}));

  // Id 0 means the extension is not in use: the setters must add nothing, and the reader must
  // return empty instead of a value of 0.
  const ExtensionIds none{};
  Packet q;
  set_mid(q, none, "1");
  set_transport_sequence(q, none, 1);
  set_abs_send_time(q, none, std::chrono::seconds(1));
  EXPECT_TRUE(q.extensions.empty());
  EXPECT_FALSE(transport_sequence(q, none));

  TransportSequenceCounter counter;
  // These calls use up 0 to 0xFFFF. The next one is number 0x10000, returned as its low 16 bits,
  // while the unwrapped count goes on to 0x10001.
  for (int i = 0; i < 0x10000; ++i) counter.next();
  EXPECT_EQ(counter.next(), 0);  // wraps on the wire
  EXPECT_EQ(counter.peek_unwrapped(), 0x10001);
}

TEST(Rtx, WrapsWithItsOwnNumbersAndUnwrapsToTheOriginal) {
  Packet original;
  original.payload_type = 96;
  original.sequence_number = 0xFFFF;
  original.timestamp = 1234;
  original.ssrc = 11;
  original.marker = true;
  original.payload = {9, 8, 7};
  original.padding = 8;
  RtxSender rtx(22, 0xFFFF);
  const Packet first = rtx.wrap(original, 97);
  EXPECT_EQ(first.ssrc, 22u);
  EXPECT_EQ(first.payload_type, 97);
  EXPECT_EQ(first.sequence_number, 0xFFFF);
  EXPECT_EQ(first.timestamp, 1234u);
  EXPECT_TRUE(first.marker);
  EXPECT_EQ(first.padding, 0);
  // The payload starts with the original sequence number, high octet first, ahead of the original
  // octets.
  EXPECT_EQ(first.payload, (Bytes{0xFF, 0xFF, 9, 8, 7}));
  EXPECT_EQ(rtx.wrap(original, 97).sequence_number, 0);
  EXPECT_EQ(rtx.packet_count(), 2u);

  auto back = unwrap_rtx(first, 96, 11);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sequence_number, 0xFFFF);
  EXPECT_EQ(back->payload, original.payload);
  EXPECT_EQ(back->ssrc, 11u);
  // One octet cannot hold the two-octet original number, so unwrapping must fail.
  Packet stub = first;
  stub.payload = {1};
  EXPECT_FALSE(unwrap_rtx(stub, 96, 11));
}

}  // namespace
}  // namespace sorvan::rtc::rtp
