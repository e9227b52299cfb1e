/*
 * Feeds ICE candidate lines to parse_candidate and checks the fields it fills in, the text
 * write_candidate makes from them, and the lines it must refuse. The parser's result works as a
 * truth value: a good line gives a candidate to read through ->, a bad one gives an error text.
 */
#include "rtc/sdp/candidate.h"

#include <gtest/gtest.h>

namespace sorvan::rtc::sdp {
namespace {

TEST(Candidate, ParsesHostWithExtensions) {
  const auto c = parse_candidate(
      "candidate:1467250027 1 UDP 2122260223 192.0.2.4 46243 typ host generation 0 network-id 1");
  // The "candidate:" prefix is optional: the other tests pass lines without it.
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->foundation, "1467250027");
  EXPECT_EQ(c->component, 1);
  // The line says "UDP"; the transport comes out in lower case however it was written.
  EXPECT_EQ(c->transport, "udp");
  EXPECT_EQ(c->priority, 2122260223u);
  EXPECT_EQ(c->address, "192.0.2.4");
  EXPECT_EQ(c->port, 46243);
  EXPECT_EQ(c->type, CandidateType::host);
  EXPECT_FALSE(c->is_mdns());
  // Words after the type are read in pairs and kept in the order of the line.
  ASSERT_EQ(c->extensions.size(), 2u);
  EXPECT_EQ(c->extensions[1], (std::pair<std::string, std::string>{"network-id", "1"}));
}

TEST(Candidate, KeepsMdnsNamesAsUnresolvable) {
  const auto c = parse_candidate(
      "3 1 udp 2113937151 0c8f7a1e-3b3c-4b6e-9d1f-2e2b5f0c6a11.local 56143 typ host");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->address, "0c8f7a1e-3b3c-4b6e-9d1f-2e2b5f0c6a11.local");
  EXPECT_TRUE(c->is_mdns());
}

TEST(Candidate, ParsesRelatedAddressAndTcpType) {
  const auto srflx = parse_candidate(
      "842163049 1 udp 1677729535 203.0.113.7 61000 typ srflx raddr 198.51.100.2 rport 5000");
  ASSERT_TRUE(srflx) << srflx.error();
  EXPECT_EQ(srflx->type, CandidateType::srflx);
  EXPECT_EQ(srflx->related_address, "198.51.100.2");
  EXPECT_EQ(srflx->related_port, 5000);

  const auto tcp = parse_candidate("1 1 tcp 1518280447 198.51.100.2 9 typ host tcptype active");
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->tcp_type, "active");

  // An IPv6 address is accepted, and raddr and rport may be absent even for a reflexive type.
  EXPECT_EQ(parse_candidate("1 1 udp 1 ::1 5 typ prflx")->type, CandidateType::prflx);
  EXPECT_EQ(parse_candidate("1 1 udp 1 127.0.0.1 5 typ relay raddr 0.0.0.0 rport 0")->type,
            CandidateType::relay);
}

TEST(Candidate, WritesWhatItReads) {
  const std::string text =
      "842163049 1 udp 1677729535 203.0.113.7 61000 typ srflx raddr 198.51.100.2 rport 5000 "
      "generation "
      "0";
  const auto c = parse_candidate(text);
  ASSERT_TRUE(c);
  // The comparison is exact, so the text must be in the writer's own form: no prefix, lower-case
  // transport, raddr and rport before the extensions.
  EXPECT_EQ(write_candidate(*c), text);
}

TEST(Candidate, RejectsMalformedLines) {
  const char* bad[] = {
      "",
      "1 1 udp 1 198.51.100.1 5000 typ",                  // no type
      "1 1 udp 1 198.51.100.1 5000 type host",            // "typ" misspelt
      "1 1 udp 1 198.51.100.1 65536 typ host",            // port too large
      "1 0 udp 1 198.51.100.1 5000 typ host",             // component 0
      "1 1 udp 4294967296 198.51.100.1 5000 typ host",    // priority beyond 32 bits
      "1 1 udp 1 198.51.100.1 5000 typ gateway",          // unknown type
      "1 1 udp 1 198.51.100.1 5000 typ host generation",  // extension without value
      "1 1 udp 1 198.51.100.1 5000 typ srflx rport x",    // bad rport
  };
  for (const char* line : bad) EXPECT_FALSE(parse_candidate(line)) << line;
}

}  // namespace
}  // namespace sorvan::rtc::sdp
