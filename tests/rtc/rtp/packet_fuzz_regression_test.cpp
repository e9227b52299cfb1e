// RTP packets that once broke parse → serialize → parse under the fuzzer
// (tests/fuzz/corpus/rtp_packet/).

#include <gtest/gtest.h>

#include <vector>

#include "rtc/rtp/packet.h"

namespace sorvan::rtc::rtp {
namespace {

// One-byte extension block: mid (id 1), then a byte with id 0 and length bits set, then
// transport-cc (id 2). Id 0 is padding whatever its length bits say; it used to come out as an
// element of id 0 that serialize cannot write.
TEST(PacketFuzzRegression, OneByteHeadWithIdZeroIsPadding) {
  const std::vector<uint8_t> datagram{0x90, 0x60, 0x69, 0x83, 0xB2, 0xD0, 0x5E, 0x00,
                                      0x12, 0x34, 0x56, 0x78,  // header, X set
                                      0xBE, 0xDE, 0x00, 0x02,  // 2 words
                                      0x10, 0x30, 0x03, 0x21, 0x10, 0x92, 0x00, 0x00,  // elements
                                      0x41, 0x9A};                                     // payload
  const auto packet = parse(datagram);
  ASSERT_TRUE(packet) << packet.error();
  ASSERT_EQ(packet->extensions.size(), 2u);
  EXPECT_EQ(packet->extensions[0].id, 1);
  EXPECT_EQ(packet->extensions[0].data, std::vector<uint8_t>{0x30});
  // 0x03 is skipped alone; 0x21 then starts id 2 with two octets.
  EXPECT_EQ(packet->extensions[1].id, 2);
  EXPECT_EQ(packet->extensions[1].data, (std::vector<uint8_t>{0x10, 0x92}));
  EXPECT_EQ(packet->payload, (std::vector<uint8_t>{0x41, 0x9A}));

  const auto again = parse(serialize(*packet));
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->extensions.size(), 2u);
  EXPECT_EQ(again->extensions[1].data, packet->extensions[1].data);
  EXPECT_EQ(again->payload, packet->payload);
}

}  // namespace
}  // namespace sorvan::rtc::rtp
