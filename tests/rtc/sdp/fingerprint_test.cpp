/*
 * Checks that parse_fingerprint turns an algorithm name and colon-separated hex pairs into bytes,
 * that write_fingerprint gives the same text back, and that malformed values are refused.
 */
#include "rtc/sdp/fingerprint.h"

#include <gtest/gtest.h>

namespace sorvan::rtc::sdp {
namespace {

// Lower-case name and upper-case hex, because the round trip compares this text exactly.
constexpr const char* kSha256 =
    "sha-256 19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:9F:04:A9:0E:05:E9:26:33:"
    "E8:70:88:A2";

TEST(Fingerprint, ParsesAndWritesSha256) {
  const auto f = parse_fingerprint(kSha256);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->algorithm, "sha-256");
  // A wrong size ends the test here, before bytes[31] is read.
  ASSERT_EQ(f->bytes.size(), 32u);
  EXPECT_EQ(f->bytes[0], 0x19);
  EXPECT_EQ(f->bytes[31], 0xA2);
  EXPECT_EQ(write_fingerprint(*f), kSha256);
}

TEST(Fingerprint, AcceptsUpperCaseNamesAndLowerCaseHex) {
  const auto f =
      parse_fingerprint("SHA-1 4a:ad:b9:b1:3f:82:18:3b:54:02:12:df:3e:5d:49:6b:19:e5:7c:ab");
  ASSERT_TRUE(f) << f.error();
  // The name is folded to lower case; the hex digits may be in either case.
  EXPECT_EQ(f->algorithm, "sha-1");
  EXPECT_EQ(f->bytes.size(), 20u);
}

TEST(Fingerprint, RejectsMalformedValues) {
  const char* bad[] = {
      "",
      "sha-256",
      "sha-256 19:E2",  // too short for sha-256
      "sha-256 "
      "19:E2:1C:3B:4B:9F:81:E6:B8:5C:F4:A5:A8:D8:73:04:BB:05:2F:70:9F:04:A9:0E:05:E9:26:33:E8:70:"
      "88:G2",
      "sha-256 19E21C",  // no separators
      "sha-256 19::E2",  // empty pair
      "sha-256 AB:CD extra",
  };
  for (const char* value : bad) EXPECT_FALSE(parse_fingerprint(value)) << value;
}

}  // namespace
}  // namespace sorvan::rtc::sdp
