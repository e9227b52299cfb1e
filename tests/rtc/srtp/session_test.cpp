/*
 * Passes RTP and RTCP packets through a pair of SRTP sessions made from the same key, one outbound
 * and one inbound, for two protection profiles. What the sender protects, the receiver must give
 * back unchanged, once only for RTP. Wrong key lengths, altered packets and packets that are too
 * short must be refused.
 */
#include "rtc/srtp/session.h"

#include <gtest/gtest.h>

namespace sorvan::rtc::srtp {
namespace {

// Builds a 12-byte RTP header, with the sequence number in network byte order, and a payload that
// counts up from 0. Sequence 100 gives the bytes 0 and 100.
std::vector<uint8_t> rtp_packet(uint16_t sequence, size_t payload) {
  std::vector<uint8_t> p = {0x80,
                            96,
                            static_cast<uint8_t>(sequence >> 8),
                            static_cast<uint8_t>(sequence),
                            0,
                            0,
                            0x10,
                            0,
                            0x12,
                            0x34,
                            0x56,
                            0x78};
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i));
  return p;
}

// A sender report with one SDES chunk, as our writer lays it out.
const std::vector<uint8_t> kRtcp = {0x80, 200, 0, 6, 0x12, 0x34, 0x56, 0x78, 1, 2, 3,   4, 5, 6,
                                    7,    8,   0, 0, 0,    1,    0,    0,    0, 2, 0,   0, 0, 3,
                                    0x81, 202, 0, 2, 0x12, 0x34, 0x56, 0x78, 1, 1, 'x', 0};

TEST(SrtpSession, ProtectUnprotectRoundTrip) {
  struct Case {
    dtls::SrtpProfile profile;
    // Master key and salt together: 16 + 14 bytes for the SHA-1 profile, 16 + 12 for GCM.
    size_t key_salt;
    // Bytes that authentication adds to each RTP packet, so 212 bytes become 222 or 228.
    size_t rtp_tag;
  };
  for (const Case& c : {Case{dtls::SrtpProfile::aes128_cm_sha1_80, 30, 10},
                        Case{dtls::SrtpProfile::aead_aes_128_gcm, 28, 16}}) {
    std::vector<uint8_t> key(c.key_salt);
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    auto sender = Session::create(c.profile, key, Direction::outbound);
    auto receiver = Session::create(c.profile, key, Direction::inbound);
    ASSERT_TRUE(sender) << sender.error();
    ASSERT_TRUE(receiver) << receiver.error();

    for (uint16_t seq = 100; seq < 110; ++seq) {
      const auto plain = rtp_packet(seq, 200);
      auto protected_rtp = sender->protect_rtp(plain);
      ASSERT_TRUE(protected_rtp) << protected_rtp.error();
      EXPECT_EQ(protected_rtp->size(), plain.size() + c.rtp_tag);
      // The header stays readable; only the 200 bytes after it are encrypted, and the tag follows
      // them from byte 212 on.
      EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, protected_rtp->begin()));
      EXPECT_NE(std::vector<uint8_t>(protected_rtp->begin() + 12, protected_rtp->begin() + 212),
                std::vector<uint8_t>(plain.begin() + 12, plain.end()));
      auto back = receiver->unprotect_rtp(*protected_rtp);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, plain);
      // A replayed packet is refused.
      EXPECT_FALSE(receiver->unprotect_rtp(*protected_rtp));
    }

    // RTCP goes through the same two sessions as the RTP packets before it.
    auto srtcp = sender->protect_rtcp(kRtcp);
    ASSERT_TRUE(srtcp) << srtcp.error();
    auto rtcp = receiver->unprotect_rtcp(*srtcp);
    ASSERT_TRUE(rtcp) << rtcp.error();
    EXPECT_EQ(*rtcp, kRtcp);

    // Tampering breaks authentication.
    auto tampered = sender->protect_rtp(rtp_packet(200, 50));
    ASSERT_TRUE(tampered);
    (*tampered)[20] ^= 1;
    // Sequence 200 has not been received before, so the replay check is not what refuses it. The
    // changed byte 20 lies in the payload, eight bytes past the header.
    EXPECT_FALSE(receiver->unprotect_rtp(*tampered));
  }
}

TEST(SrtpSession, RejectsWrongKeyLengthAndShortPackets) {
  // 28 bytes would suit the GCM profile but are two short for this one.
  EXPECT_FALSE(Session::create(dtls::SrtpProfile::aes128_cm_sha1_80, std::vector<uint8_t>(28),
                               Direction::outbound));
  auto receiver = Session::create(dtls::SrtpProfile::aes128_cm_sha1_80, std::vector<uint8_t>(30),
                                  Direction::inbound);
  ASSERT_TRUE(receiver);
  // Three bytes cannot hold even the fixed RTP header.
  EXPECT_FALSE(receiver->unprotect_rtp(std::vector<uint8_t>{0x80, 96, 0}));
  EXPECT_FALSE(receiver->unprotect_rtcp(std::vector<uint8_t>(40, 0x80)));
}

}  // namespace
}  // namespace sorvan::rtc::srtp
