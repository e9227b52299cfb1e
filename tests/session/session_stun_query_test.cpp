/*
 * Checks the STUN Binding request, the reading of its answers, the query that asks a list of
 * servers over UDP, and the parsing of server options. Answers are put together byte by byte by
 * the helpers below, so that damaged and unusual ones can be made as easily as good ones. The
 * reader is tested on fixed cases and then against the full parser on damaged input; the query
 * runs over loopback against scripted peers and a coturn server. Peers copy the transaction ID out
 * of the request with id_of, while tests that need to know it beforehand pass kId.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "rtc/stun/message.h"
#include "session/stun_query.h"
#include "session_coturn.h"
#include "session_udp_peer.h"

namespace sorvan::session {
namespace {

using testing::Bytes;
using testing::ScriptedUdpPeer;

const StunTransactionId kId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The length field counts the value without its padding, while the attribute itself is filled up
// to a multiple of 4. The three bytes "xyz" give length 3 and 4 + 3 + 1 = 8 bytes in all.
Bytes attribute(uint16_t type, Bytes value) {
  Bytes out{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
            static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
  for (uint8_t b : value) out.push_back(b);
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// The value is a zero byte, family 1 for IPv4, then port and address in network order: 8 bytes, or
// 12 with the attribute header.
Bytes mapped(rtc::SocketAddress e) {
  const auto& a = e.ip;
  return attribute(0x0001, {0, 1, static_cast<uint8_t>(e.port >> 8), static_cast<uint8_t>(e.port),
                            a[0], a[1], a[2], a[3]});
}

// The port is XORed with the upper half of the magic cookie 0x2112A442 and the address with all of
// it. For kPublic, port 61000 is 0xEE48 and goes out as 0xCF5A; the address bytes 203, 0, 113, 7
// become 0xEA, 0x12, 0xD5, 0x45.
Bytes xor_mapped(rtc::SocketAddress e) {
  const auto& a = e.ip;
  const uint16_t port = e.port ^ 0x2112;
  return attribute(0x0020, {0, 1, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port),
                            static_cast<uint8_t>(a[0] ^ 0x21), static_cast<uint8_t>(a[1] ^ 0x12),
                            static_cast<uint8_t>(a[2] ^ 0xA4), static_cast<uint8_t>(a[3] ^ 0x42)});
}

// The header is 20 bytes: type, body length, cookie and transaction ID. Its length leaves the
// header out, so one address attribute gives 12 in a datagram of 32 bytes. The default type is a
// Binding success; 0x0111 is an error response and 0x0001 a request.
Bytes response(const StunTransactionId& id, const std::vector<Bytes>& attributes,
               uint16_t type = 0x0101) {
  Bytes body;
  for (const Bytes& a : attributes) body.insert(body.end(), a.begin(), a.end());
  Bytes out{static_cast<uint8_t>(type >> 8),
            static_cast<uint8_t>(type),
            static_cast<uint8_t>(body.size() >> 8),
            static_cast<uint8_t>(body.size()),
            0x21,
            0x12,
            0xA4,
            0x42};
  for (uint8_t b : id) out.push_back(b);
  for (uint8_t b : body) out.push_back(b);
  return out;
}

// In most cases kPublic is the address that should win and kOther the rival, so the result shows
// which attribute or sender was believed.
const rtc::SocketAddress kPublic = rtc::SocketAddress::v4(203, 0, 113, 7, 61000);
const rtc::SocketAddress kOther = rtc::SocketAddress::v4(198, 51, 100, 1, 1234);

TEST(StunQuery, RequestLayout) {
  const auto request = stun_binding_request(kId);
  const Bytes expected{0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(Bytes(request.begin(), request.end()), expected);
}

TEST(StunQuery, TransactionIdsAreRandom) {
  std::set<StunTransactionId> seen;
  for (int i = 0; i < 1000; ++i) {
    const auto id = random_stun_transaction_id();
    ASSERT_TRUE(id);
    seen.insert(*id);
  }
  // With 96 random bits per ID, a repeat among 1000 is practically impossible, so one means that
  // the generator is broken.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(StunQuery, ResponseReading) {
  struct Case {
    const char* name;
    Bytes datagram;
    bool matching;
    std::optional<rtc::SocketAddress> address;
  };
  StunTransactionId other_id = kId;
  // One bit in the last byte differs, so a comparison that stops short of all 12 bytes would
  // accept it.
  other_id[11] ^= 1;
  Bytes wrong_cookie = response(kId, {xor_mapped(kPublic)});
  wrong_cookie[4] = 0;
  // The full datagram is 20 + 12 + 12 = 44 bytes and is cut to 42. The plain attribute in front is
  // still whole, so kOther is the expected reading.
  Bytes truncated = response(kId, {mapped(kOther), xor_mapped(kPublic)});
  truncated.resize(truncated.size() - 2);  // the XOR attribute's value runs past the end
  Bytes length_past_end = response(kId, {xor_mapped(kPublic)});
  // Only 12 bytes follow the header. The reader has to stop at the end of the datagram, yet still
  // return the address that is there.
  length_past_end[3] = 200;  // the header claims more than the datagram holds
  Bytes ipv6 = response(kId, {attribute(0x0020, Bytes(20, 0)), mapped(kOther)});
  // Offset 20 skips the header, 4 more the attribute's type and length, and 1 the zero byte in
  // front of the family.
  ipv6[20 + 5] = 2;  // family IPv6
  // Matching without an address means that the answer is ours but names no usable IPv4 address.
  // Not matching means that the datagram is no success answer to this request, and then no address
  // may be given.
  const Case cases[] = {
      {"xor only", response(kId, {xor_mapped(kPublic)}), true, kPublic},
      {"mapped only", response(kId, {mapped(kOther)}), true, kOther},
      {"xor preferred, mapped first", response(kId, {mapped(kOther), xor_mapped(kPublic)}), true,
       kPublic},
      {"xor preferred, xor first", response(kId, {xor_mapped(kPublic), mapped(kOther)}), true,
       kPublic},
      {"later mapped replaces", response(kId, {mapped(kOther), mapped(kPublic)}), true, kPublic},
      {"unknown attribute skipped",
       response(kId, {attribute(0x8022, {'x', 'y', 'z'}), xor_mapped(kPublic)}), true, kPublic},
      {"no address", response(kId, {attribute(0x8022, {'x'})}), true, std::nullopt},
      {"short value", response(kId, {attribute(0x0020, {0, 1, 0, 0})}), true, std::nullopt},
      {"ipv6 xor ignored", ipv6, true, kOther},
      {"truncated", truncated, true, kOther},
      {"length past end", length_past_end, true, kPublic},
      {"other transaction", response(other_id, {xor_mapped(kPublic)}), false, std::nullopt},
      {"error response", response(kId, {xor_mapped(kPublic)}, 0x0111), false, std::nullopt},
      {"request", response(kId, {}, 0x0001), false, std::nullopt},
      {"wrong cookie", wrong_cookie, false, std::nullopt},
      {"short", Bytes(19, 0), false, std::nullopt},
      {"empty", Bytes{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const StunReading r = read_binding_response(c.datagram, kId);
    EXPECT_EQ(r.matching, c.matching) << c.name;
    EXPECT_EQ(r.address, c.address) << c.name;
  }
}

// The full STUN parser's reading of a Binding success to our transaction: the first IPv4
// XOR-MAPPED-ADDRESS, else the last IPv4 MAPPED-ADDRESS; none when it does not parse.
std::optional<std::optional<rtc::SocketAddress>> full_reading(std::span<const uint8_t> datagram) {
  namespace stun = rtc::stun;
  const auto message = stun::parse(datagram);
  // The outer nullopt means that there is nothing to compare: the parser refused the datagram, it
  // is no success for kId, or it carries a message integrity attribute.
  if (!message || message->type != stun::kBindingSuccess || message->transaction_id != kId ||
      message->find(stun::kMessageIntegrity))
    return std::nullopt;
  const auto ipv4 = [](const rtc::SocketAddress& a) {
    return rtc::SocketAddress::v4(a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
  };
  std::optional<rtc::SocketAddress> found;
  for (const auto& attribute : message->attributes) {
    if (attribute.type == stun::kXorMappedAddress) {
      const auto a = stun::decode_xor_mapped_address(attribute.value, message->transaction_id);
      // The first IPv4 XOR address ends the search, whereas a plain one is merely remembered and
      // may be replaced by a later one.
      if (a && !a->is_v6) return std::optional(ipv4(*a));
    } else if (attribute.type == stun::kMappedAddress) {
      const auto a = stun::decode_mapped_address(attribute.value);
      if (a && !a->is_v6) found = ipv4(*a);
    }
  }
  // The outer optional is filled even when found is empty, which says that the message parsed but
  // held no IPv4 address.
  return std::optional(found);
}

TEST(StunQuery, DamagedAnswersReadAsTheFullParserReadsThem) {
  // A fixed seed makes each run produce the same 2000 datagrams, so a failure can be repeated.
  uint32_t seed = 7;
  int compared = 0;
  for (int i = 0; i < 2000; ++i) {
    Bytes datagram = response(kId, {xor_mapped(kPublic), mapped(kOther)});
    // Whole attributes' worth of bytes, with the header's length to match, so that the full
    // parser reads many of them.
    datagram.resize(20 + (seed % 40) / 4 * 4);
    datagram[2] = 0;
    datagram[3] = static_cast<uint8_t>(datagram.size() - 20);
    // Damage starts behind the header, so type, cookie and transaction ID stay right and the
    // attributes are what is tested. About one byte in three is replaced.
    for (size_t j = 20; j < datagram.size(); ++j) {
      // Unsigned arithmetic wraps by definition, so the overflow here gives the same sequence
      // everywhere.
      seed = seed * 1103515245 + 12345;
      if (seed % 3 == 0) datagram[j] = static_cast<uint8_t>(seed >> 16);
    }
    const StunReading reading = read_binding_response(datagram, kId);
    if (!reading.matching) {
      EXPECT_FALSE(reading.address);
    }
    if (const auto full = full_reading(datagram)) {
      ++compared;
      EXPECT_TRUE(reading.matching);
      EXPECT_EQ(reading.address, *full);
    }
  }
  // Guards the test itself: if the full parser refused nearly everything, the loop would pass
  // without having compared much.
  EXPECT_GT(compared, 100);
}

// Port 0 lets the system pick a free port, so several sockets can be open side by side in one
// test.
UdpSocket session_socket() {
  auto s = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  EXPECT_TRUE(s);
  return std::move(*s);
}

std::vector<StunServerName> servers(std::initializer_list<uint16_t> ports) {
  std::vector<StunServerName> out;
  for (uint16_t p : ports) out.push_back({"127.0.0.1", p});
  return out;
}

// The transaction ID fills bytes 8 to 19 of the header. A request that is too short gives an ID of
// zeros instead of a read past its end.
StunTransactionId id_of(const Bytes& request) {
  StunTransactionId id{};
  if (request.size() >= 20) std::copy(request.begin() + 8, request.begin() + 20, id.begin());
  return id;
}

TEST(StunQuery, StrayAndForeignDatagramsAreSkipped) {
  ScriptedUdpPeer server([](const Bytes& request) {
    StunTransactionId foreign = id_of(request);
    foreign[0] ^= 0xFF;
    // The real answer comes third, behind plain text and an answer with a foreign ID, which is the
    // last place where the query still reads it.
    return std::vector<Bytes>{Bytes{'h', 'i'}, response(foreign, {xor_mapped(kOther)}),
                              response(id_of(request), {mapped(kOther), xor_mapped(kPublic)})};
  });
  const UdpSocket socket = session_socket();
  const auto list = servers({server.port()});
  EXPECT_EQ(query_reflexive_address(socket, list), kPublic);
  // A single request shows that stray datagrams do not make the query send again; 20 bytes is a
  // header without attributes.
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].size(), 20u);
}

// Someone who guessed or saw the transaction ID answers first, from elsewhere: not taken.
TEST(StunQuery, OnlyTheServerAskedIsBelieved) {
  ScriptedUdpPeer server([](const Bytes& request) {
    return std::vector<Bytes>{response(id_of(request), {xor_mapped(kPublic)})};
  });
  const UdpSocket socket = session_socket();
  const UdpSocket spoofer = session_socket();
  const Bytes forged = response(kId, {xor_mapped(kOther)});
  // Sent before the query starts, so both forgeries are already waiting when it reads. They carry
  // the right ID, which leaves the sender's address as the one thing that gives them away, and two
  // of them still leave a read for the real answer.
  ASSERT_TRUE(spoofer.send_to(socket.local_address(), forged));
  ASSERT_TRUE(spoofer.send_to(socket.local_address(), forged));
  EXPECT_EQ(query_reflexive_address(socket, servers({server.port()}), kId), kPublic);

  // Two queries ask with two different IDs.
  for (int i = 0; i < 2; ++i) {
    const UdpSocket fresh = session_socket();
    EXPECT_EQ(query_reflexive_address(fresh, servers({server.port()})), kPublic);
  }
  const auto received = server.received();
  // One request from the query with kId and two from the queries that chose their own ID.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_NE(id_of(received[1]), id_of(received[2]));
  EXPECT_NE(id_of(received[1]), kId);
}

TEST(StunQuery, ThreeDatagramsAtMostThenTheNextServer) {
  // Four datagrams for one request, one more than the query reads from a server. The fourth may
  // still be waiting when the next server is asked and must be skipped there as well.
  ScriptedUdpPeer noisy([](const Bytes&) { return std::vector<Bytes>(4, Bytes{'x'}); });
  ScriptedUdpPeer good([](const Bytes& request) {
    return std::vector<Bytes>{response(id_of(request), {mapped(kOther)})};
  });
  const UdpSocket socket = session_socket();
  const auto list = servers({noisy.port(), good.port()});
  EXPECT_EQ(query_reflexive_address(socket, list, kId), kOther);
  EXPECT_EQ(good.received().size(), 1u);
}

TEST(StunQuery, SilentServersGiveNoAddressAndLeaveTheSocketNonBlocking) {
  ScriptedUdpPeer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  const UdpSocket socket = session_socket();
  // A name that cannot be resolved, an IPv6 address and a silent IPv4 server: each must be given
  // up without ending the walk through the list.
  std::vector<StunServerName> list{
      {"no-such-host.invalid", 3478}, {"::1", silent.port()}, {"127.0.0.1", silent.port()}};
  EXPECT_EQ(query_reflexive_address(socket, list, kId), std::nullopt);
  // The IPv6-only name was skipped without sending: the peer saw one request, from the last entry.
  EXPECT_EQ(silent.received().size(), 1u);
  std::array<uint8_t, 16> buffer{};
  // On a blocking socket this call would wait for a datagram that never comes, so its immediate
  // return is the proof.
  auto r = socket.receive(buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ReceiveFailure::nothing_waiting);
}

TEST(StunQuery, AgainstCoturn) {
  // A separate STUN implementation checks that the request is well formed and that its answer can
  // be read, which the scripted peers cannot show.
  auto coturn = testing::Coturn::start();
  ASSERT_TRUE(coturn) << coturn.error();
  const UdpSocket socket = session_socket();
  const auto list = servers({coturn->port()});
  // On loopback the server sees the socket's own address.
  EXPECT_EQ(query_reflexive_address(socket, list), socket.local_address());
}

TEST(StunServerOption, Parsing) {
  // The port defaults to 3478 only when there is no colon: "h:" is refused, not completed. Port 0,
  // 65536, trailing characters and an empty host are refused as well.
  EXPECT_EQ(parse_stun_server("127.0.0.1:3479"), (StunServerName{"127.0.0.1", 3479}));
  EXPECT_EQ(parse_stun_server("stun.example"), (StunServerName{"stun.example", 3478}));
  EXPECT_EQ(parse_stun_server("h:0"), std::nullopt);
  EXPECT_EQ(parse_stun_server("h:65536"), std::nullopt);
  EXPECT_EQ(parse_stun_server("h:"), std::nullopt);
  EXPECT_EQ(parse_stun_server(":80"), std::nullopt);
  EXPECT_EQ(parse_stun_server("h:8x"), std::nullopt);
  EXPECT_EQ(parse_stun_server(""), std::nullopt);
  EXPECT_EQ(built_in_stun_servers().size(), 2u);
}

}  // namespace
}  // namespace sorvan::session
