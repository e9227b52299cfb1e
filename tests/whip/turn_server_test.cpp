/*
 * Pins down how TURN URLs and the Link header values of a WHIP answer are parsed. parse_turn_url()
 * is driven with a table of accepted and refused texts, and label() must turn three parsed results
 * back into text. parse_ice_server_links() gets whole header values and must sort them into usable
 * servers, warnings and links that are passed over.
 */
#include "whip/turn_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan::whip {
namespace {

using Transport = whip::TurnTransport;

// An absent port becomes 3478 for turn and 5349 for turns. Transport names match without regard to
// case, turns with tcp is reported as tls, and turns with udp is refused. Ports 0 and 65536 lie
// just outside the valid 1 to 65535. An IPv6 address needs brackets, which may not hold a host
// name and are stripped from the parsed host.
TEST(TurnUrl, Forms) {
  struct Case {
    std::string text;
    bool ok;
    std::string host;
    uint16_t port;
    Transport transport;
  };
  const Case cases[] = {
      {"turn:turn.example.net", true, "turn.example.net", 3478, Transport::udp},
      {"turn:192.0.2.1:3479", true, "192.0.2.1", 3479, Transport::udp},
      {"turn:192.0.2.1?transport=tcp", true, "192.0.2.1", 3478, Transport::tcp},
      {"turn:192.0.2.1:80?transport=UDP", true, "192.0.2.1", 80, Transport::udp},
      {"turns:turn.example.net", true, "turn.example.net", 5349, Transport::tls},
      {"turns:turn.example.net:443?transport=tcp", true, "turn.example.net", 443, Transport::tls},
      {"turn:[2001:db8::1]:3478", true, "2001:db8::1", 3478, Transport::udp},
      {"turns:host?transport=udp", false, "", 0, Transport::udp},
      {"turn:host?transport=sctp", false, "", 0, Transport::udp},
      {"turn:host:0", false, "", 0, Transport::udp},
      {"turn:host:65536", false, "", 0, Transport::udp},
      {"turn:host:", false, "", 0, Transport::udp},
      {"turn:", false, "", 0, Transport::udp},
      {"turn:[2001:db8::1", false, "", 0, Transport::udp},
      {"turn:[::ffff:192.0.2.1]", true, "::ffff:192.0.2.1", 3478, Transport::udp},
      {"turn:2001:db8::1", false, "", 0, Transport::udp},
      {"turn:a]b", false, "", 0, Transport::udp},
      {"turn:a[b:3478", false, "", 0, Transport::udp},
      {"turn:a:]:1", false, "", 0, Transport::udp},
      {"turn:[[::1]", false, "", 0, Transport::udp},
      {"turn:[host.example]", false, "", 0, Transport::udp},
      {"turn:[]:3478", false, "", 0, Transport::udp},
      {"turn:user@host", false, "", 0, Transport::udp},
      {"stun:host", false, "", 0, Transport::udp},
      {"turn:ho\nst", false, "", 0, Transport::udp},
      {"http://host", false, "", 0, Transport::udp},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_turn_url(c.text);
    // A mismatch must end the test here, because the checks below dereference parsed.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
      continue;
    }
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
    EXPECT_EQ(parsed->transport, c.transport) << c.text;
  }
  // label() writes out the defaults: the port appears even where the URL left it out, turn carries
  // its transport, turns does not, and an IPv6 host gets its brackets back.
  EXPECT_EQ(parse_turn_url("turns:h")->label(), "turns:h:5349");
  EXPECT_EQ(parse_turn_url("turn:h?transport=tcp")->label(), "turn:h:3478?transport=tcp");
  EXPECT_EQ(parse_turn_url("turn:[::1]:9")->label(), "turn:[::1]:9?transport=udp");
}

// A comma or semicolon inside quotes belongs to the value, as in the password "p,1;x", while a
// comma outside them separates links, so the second text yields a skipped stun link and a turns
// server. Parameter values may come without quotes.
TEST(IceServerLinks, TurnLinksWithPasswordsAreKeptTheRestWarned) {
  const std::vector<std::string> values = {
      R"(<turn:192.0.2.1:3478?transport=udp>; rel="ice-server"; username="u1"; credential="p,1;x"; credential-type="password")",
      R"(<stun:192.0.2.1>; rel="ice-server", <turns:t.example:443?transport=tcp>; rel=ice-server; username=u2; credential=p2)",
      R"(<https://example/next>; rel="next")",
      R"(<turn:192.0.2.9>; rel="ice-server"; username="u3"; credential="secret-3"; credential-type="oauth")",
      R"(<turn:192.0.2.9>; rel="ice-server"; username="u4")",
      R"(turn:192.0.2.9; rel="ice-server")",
      R"(<turn:192.0.2.9?transport=carrier-pigeon>; rel="ice-server"; username="u"; credential="secret-5")",
      R"(<turn:192.0.2.9>; rel="ice-server"; username="u"; credential="unclosed)",
  };
  const IceServerLinks links = parse_ice_server_links(values);
  ASSERT_EQ(links.servers.size(), 2u);
  EXPECT_EQ(links.servers[0].host, "192.0.2.1");
  EXPECT_EQ(links.servers[0].username, "u1");
  EXPECT_EQ(links.servers[0].password, "p,1;x");
  EXPECT_EQ(links.servers[0].transport, Transport::udp);
  EXPECT_EQ(links.servers[1].host, "t.example");
  EXPECT_EQ(links.servers[1].port, 443);
  EXPECT_EQ(links.servers[1].transport, Transport::tls);
  EXPECT_EQ(links.servers[1].password, "p2");
  // The oauth one, the one without a credential, the unbracketed one, the bad transport and
  // the unclosed quote; the stun: and rel="next" links are not errors.
  ASSERT_EQ(links.warnings.size(), 5u) << ::testing::PrintToString(links.warnings);
  // The rejected oauth and carrier-pigeon links carry credentials containing "secret", so one
  // search per warning shows whether a credential leaked into it.
  for (const std::string& w : links.warnings) {
    EXPECT_EQ(w.find("secret"), std::string::npos) << w;
  }
}

// Broken fragments must go through without a crash and give no server, not even those with a turn:
// target, which name neither a complete rel nor a credential.
TEST(IceServerLinks, AnyTextIsSafe) {
  const std::vector<std::string> values = {"",
                                           ",,,",
                                           "<",
                                           "<>",
                                           "<turn:a>;",
                                           "<turn:a>;=;;",
                                           "<turn:a>; rel",
                                           "\"",
                                           "<a,b>; rel=\"ice-server\""};
  const IceServerLinks links = parse_ice_server_links(values);
  EXPECT_TRUE(links.servers.empty());
}

}  // namespace
}  // namespace sorvan::whip
