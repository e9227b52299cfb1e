/*
 * Checks the STUN codec against published sample messages, against messages it builds itself and
 * against malformed and random bytes. parse turns bytes into a message with a list of attributes,
 * serialize goes the other way and adds integrity and fingerprint, and the two verify functions
 * work on the raw bytes. The samples prove agreement with the standard, which round trips alone
 * could not, since an error made alike in reading and writing would cancel out.
 */
#include "rtc/stun/message.h"

#include <gtest/gtest.h>

#include <random>

namespace sorvan::rtc::stun {
namespace {

// RFC 5769 §2.1: a Binding request with short-term credentials.
const std::vector<uint8_t> kSampleRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 §2.2: the IPv4 response (192.0.2.1:32853).
const std::vector<uint8_t> kSampleIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 §2.3: the IPv6 response (2001:db8:1234:5678:11:2233:4455:6677 port 32853).
const std::vector<uint8_t> kSampleIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// The samples share this password, which keys their MESSAGE-INTEGRITY.
constexpr std::string_view kPassword = "VOgYmcXo6WrTqBz/QlBxDz";

TEST(StunVectors, RequestIntegrityAndFingerprintVerify) {
  EXPECT_TRUE(verify_fingerprint(kSampleRequest));
  EXPECT_TRUE(verify_integrity(kSampleRequest, kPassword));
  // Only the last character differs. The fingerprint takes no password, so it could not reveal
  // this.
  EXPECT_FALSE(verify_integrity(kSampleRequest, "VOkJxbRl1RmTxUk/WvJxBu"));

  auto message = parse(kSampleRequest);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->type, kBindingRequest);
  const Attribute* username = message->find(kUsername);
  ASSERT_NE(username, nullptr);
  // The value is 9 bytes long and padded with three spaces to a multiple of four; the padding must
  // not end up in the name.
  EXPECT_EQ(std::string(username->value.begin(), username->value.end()), "evtj:h6vY");
  EXPECT_EQ(decode_u32(message->find(kPriority)->value), 0x6e0001ffu);
  EXPECT_EQ(decode_u64(message->find(kIceControlled)->value), 0x932ff9b151263b36u);
}

TEST(StunVectors, ResponsesCarryTheMappedAddress) {
  struct Case {
    // Points at the sample vectors, which outlive the cases, so nothing is copied.
    const std::vector<uint8_t>* bytes;
    std::string_view address;
  };
  for (const Case& c : {Case{&kSampleIpv4Response, "192.0.2.1"},
                        Case{&kSampleIpv6Response, "2001:db8:1234:5678:11:2233:4455:6677"}}) {
    EXPECT_TRUE(verify_fingerprint(*c.bytes)) << c.address;
    EXPECT_TRUE(verify_integrity(*c.bytes, kPassword)) << c.address;
    auto message = parse(*c.bytes);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->type, kBindingSuccess);
    // The address is stored XORed with the magic cookie, and for IPv6 with the transaction id as
    // well, hence the second argument. In both samples the port bytes a147 XOR 2112 give 8055,
    // which is 32853.
    auto mapped =
        decode_xor_mapped_address(message->find(kXorMappedAddress)->value, message->transaction_id);
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(*mapped, *SocketAddress::from_ip(c.address, 32853));
    // Our encoder gives the vector's value back.
    EXPECT_EQ(encode_xor_mapped_address(*mapped, message->transaction_id),
              message->find(kXorMappedAddress)->value);
  }
}

TEST(StunSerialize, ReproducesTheVectorLayout) {
  auto parsed = parse(kSampleIpv4Response);
  ASSERT_TRUE(parsed);
  // The vector pads SOFTWARE with spaces, we pad with zeros (both allowed); with the same
  // padding the bytes are identical, MESSAGE-INTEGRITY and FINGERPRINT included.
  std::vector<uint8_t> zero_padded = kSampleIpv4Response;
  // SOFTWARE has its header at byte 20 and its 11-byte value at 24 to 34, so byte 35 is its one
  // byte of padding.
  zero_padded[35] = 0;
  const auto bytes = serialize(*parsed, kPassword);
  // The parsed message already holds an integrity and a fingerprint attribute. The equal size
  // shows that serialize writes its own in their place and does not add a second pair.
  ASSERT_EQ(bytes.size(), kSampleIpv4Response.size());
  // The first 48 bytes are the header (20), SOFTWARE (16) and the mapped address (12). The
  // integrity value after them covers the padding too, so it differs from the sample's.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 48, zero_padded.begin()));
  EXPECT_TRUE(verify_integrity(bytes, kPassword));
  EXPECT_TRUE(verify_fingerprint(bytes));
}

TEST(StunSerialize, RoundTripsWithAndWithoutCredentials) {
  Message m;
  m.type = kBindingRequest;
  m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  m.add(kUsername, {'a', 'b', 'c', 'd', ':', 'x', 'y'});
  m.add(kIceControlling, encode_u64(0x0102030405060708));
  // An attribute with an empty value carries its meaning by being there, and must survive the
  // round trip.
  m.add(kUseCandidate, {});

  const auto plain =
      serialize(Message{kBindingRequest, m.transaction_id, {}}, std::nullopt, Fingerprint::omit);
  // Without attributes, password or fingerprint only the 20-byte header is left.
  EXPECT_EQ(plain.size(), 20u);
  EXPECT_FALSE(verify_fingerprint(plain));

  const auto bytes = serialize(m, "secret-password-of-22ch");
  EXPECT_TRUE(verify_integrity(bytes, "secret-password-of-22ch"));
  EXPECT_TRUE(verify_fingerprint(bytes));
  auto back = parse(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->transaction_id, m.transaction_id);
  ASSERT_GE(back->attributes.size(), 5u);  // three, integrity, fingerprint
  EXPECT_EQ(back->attributes[0].value, m.attributes[0].value);
  EXPECT_NE(back->find(kUseCandidate), nullptr);

  // One flipped bit anywhere breaks both checks.
  auto tampered = bytes;
  // Byte 25 is the "b" of the username: its value starts at 24, after the message header and 4
  // bytes of attribute header.
  tampered[25] ^= 0x01;
  EXPECT_FALSE(verify_integrity(tampered, "secret-password-of-22ch"));
  EXPECT_FALSE(verify_fingerprint(tampered));
}

TEST(StunParse, RejectsMalformedInput) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string_view why;
  };
  std::vector<uint8_t> truncated_attribute = kSampleRequest;
  // The value would then end at byte 88, still inside the 108-byte message. The bytes found there
  // read as another attribute with a length of 0xf2b5, which runs far past the end.
  truncated_attribute[23] = 0x40;  // SOFTWARE claims 64 bytes
  std::vector<uint8_t> wrong_length = kSampleRequest;
  // Says 84 bytes follow the header where there are 88. Both are multiples of four, so alignment
  // alone would not show the mismatch.
  wrong_length[3] = 0x54;
  std::vector<uint8_t> no_cookie = kSampleRequest;
  no_cookie[4] = 0;
  const Case cases[] = {
      {{}, "empty"},
      {{0x00, 0x01, 0x00}, "short"},
      {truncated_attribute, "attribute past the end"},
      {wrong_length, "length mismatch"},
      {no_cookie, "no cookie"},
      {{0x80, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "RTP-like first byte"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parse(c.bytes)) << c.why;
    // verify_integrity gets the raw bytes with no parse before it, so it has to refuse malformed
    // input by itself.
    EXPECT_FALSE(verify_integrity(c.bytes, kPassword)) << c.why;
  }
  EXPECT_FALSE(decode_xor_mapped_address(std::vector<uint8_t>{0, 1, 2}, {}));
  // The second byte is the address family, and 9 is neither IPv4 (1) nor IPv6 (2).
  EXPECT_FALSE(decode_mapped_address(std::vector<uint8_t>{0, 9, 0, 0, 1, 2, 3, 4}));
}

// Whatever parses, the writer reproduces: its attributes survive a round trip and what the
// writer signs verifies.
TEST(StunParse, WhatRandomBytesParseToTheWriterReproduces) {
  // The fixed seed gives the same byte sequences on every run, so a failure can be repeated.
  std::mt19937 random(7);
  int parsed = 0;
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> bytes(random() % 96);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    // Random bytes hardly ever contain the cookie, so every other input that is long enough gets a
    // plausible header: top two bits clear, a length that is a multiple of four, and the cookie.
    // For 48 bytes the length becomes 28. Below 20 bytes the subtraction wraps around, but such an
    // input is too short for a header anyway.
    if (bytes.size() >= 8 && i % 2 == 0) {
      bytes[0] &= 0x3F;
      bytes[2] = 0;
      bytes[3] = static_cast<uint8_t>((bytes.size() - 20) & ~3u);
      bytes[4] = 0x21, bytes[5] = 0x12, bytes[6] = 0xa4, bytes[7] = 0x42;
    }
    const auto m = parse(bytes);
    if (!m) continue;
    ++parsed;
    Message plain{m->type, m->transaction_id, {}};
    for (const auto& a : m->attributes) {
      // serialize computes these two itself, so they are left out here and account for the + 2 in
      // the size check below.
      if (a.type != kMessageIntegrity && a.type != kFingerprint) plain.attributes.push_back(a);
    }
    const auto written = serialize(plain, kPassword);
    const auto again = parse(written);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->type, plain.type);
    EXPECT_EQ(again->transaction_id, plain.transaction_id);
    ASSERT_EQ(again->attributes.size(), plain.attributes.size() + 2);
    for (size_t k = 0; k < plain.attributes.size(); ++k) {
      EXPECT_EQ(again->attributes[k].type, plain.attributes[k].type);
      EXPECT_EQ(again->attributes[k].value, plain.attributes[k].value);
    }
    EXPECT_TRUE(verify_integrity(written, kPassword));
    EXPECT_TRUE(verify_fingerprint(written));
  }
  // Without this the test would also pass if parse refused every input and the checks in the loop
  // never ran.
  EXPECT_GT(parsed, 50);
}

}  // namespace
}  // namespace sorvan::rtc::stun
