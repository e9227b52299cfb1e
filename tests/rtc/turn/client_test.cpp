/*
 * Drives a TURN client by hand, with no socket and no real clock. A test takes outgoing bytes with
 * poll_transmit(), parses them, builds the server's reply and passes it to handle_message(),
 * giving the time as an argument. The Server helper holds what both ends must agree on: the
 * current time, the nonce and the signing key. The first request is answered with a challenge, the
 * second with a grant, and only then do refreshes, permissions and channels come into play. The
 * last two tests check ChannelData parsing and stream framing without a client.
 */
#include "rtc/turn/client.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "rtc/stun/message.h"
#include "rtc/turn/wire.h"

namespace sorvan::rtc::turn {
namespace {

using namespace std::chrono_literals;

const SocketAddress kServer = SocketAddress::v4(192, 0, 2, 1, 3478);
const SocketAddress kRelayed = SocketAddress::v4(192, 0, 2, 1, 50000);
const SocketAddress kMapped = SocketAddress::v4(198, 51, 100, 7, 40000);
const SocketAddress kPeer = SocketAddress::v4(203, 0, 113, 5, 6000);
// Same IP as kPeer with another port: permissions go by IP alone, so one must cover both.
const SocketAddress kPeerOtherPort = SocketAddress::v4(203, 0, 113, 5, 7000);
const base::Instant kStart = base::Instant{} + 100s;
// Goes into both the challenge and key(). If the two differed, the client would derive another key
// and ignore the signed answers.
constexpr std::string_view kRealmText = "example.org";

// Built from the same user name and password as config(), so it can sign the server's answers and
// check the client's requests.
std::string key() {
  return long_term_key("alice", kRealmText, "secret");
}

std::vector<uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A missing attribute gives a text that shows up in the failed comparison, where reading through
// the null pointer would crash the test.
std::string text(const stun::Attribute* a) {
  return a ? std::string(a->value.begin(), a->value.end()) : std::string("<absent>");
}

ClientConfig config(Transport transport = Transport::udp) {
  ClientConfig c;
  c.server = kServer;
  c.transport = transport;
  c.username = "alice";
  c.password = "secret";
  return c;
}

// The server's side of the exchange: answers built the way a TURN server builds them.
struct Server {
  // Held by reference, so the client must be declared before the Server that uses it.
  Client& client;
  // The time at which answers arrive. A test that moves the clock sets this as well as calling
  // handle_timeout().
  base::Instant now = kStart;
  std::string nonce = "n1";

  // Takes one message off the client's queue. ASSERT macros need a void function, so failures are
  // recorded with EXPECT and an empty message is returned.
  stun::Message next_request() {
    auto sent = client.poll_transmit();
    EXPECT_TRUE(sent.has_value());
    if (!sent) return {};
    auto parsed = stun::parse(*sent);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    last = *sent;
    return parsed.value_or(stun::Message{});
  }
  // The raw bytes of the latest request, kept because the integrity check runs over the serialized
  // message, not the parsed one.
  std::vector<uint8_t> last;

  // The reply copies the request's method and transaction ID, by which the client matches it to
  // the request it has open. With sign false no integrity attribute is added.
  void answer(const stun::Message& request, MessageClass cls, std::vector<stun::Attribute> attrs,
              bool sign = true) {
    stun::Message m;
    m.type = message_type(static_cast<Method>(method_of(request.type)), cls);
    m.transaction_id = request.transaction_id;
    m.attributes = std::move(attrs);
    // The optional below holds only a view, so the key needs a named string that lives until
    // serialize() returns.
    const std::string k = key();
    (void)client.handle_message(
        now, stun::serialize(m, sign ? std::optional<std::string_view>(k) : std::nullopt));
  }
  // Sent unsigned: before the first challenge the client knows no realm and so has no key to check
  // a signature with.
  void challenge(const stun::Message& request, uint16_t code, std::string_view reason) {
    answer(request, kError,
           {{stun::kErrorCode, stun::encode_error_code({code, std::string(reason)})},
            {kRealm, bytes(kRealmText)},
            {kNonce, bytes(nonce)}},
           false);
  }
  // The addresses are encoded with the request's transaction ID, which is also the reply's, so the
  // client decodes them with the ID it receives.
  void grant_allocation(const stun::Message& request, uint32_t lifetime) {
    answer(request, kSuccess,
           {{kXorRelayedAddress, stun::encode_xor_mapped_address(kRelayed, request.transaction_id)},
            {stun::kXorMappedAddress,
             stun::encode_xor_mapped_address(kMapped, request.transaction_id)},
            {kLifetime, stun::encode_u32(lifetime)}});
  }
  // Through the 401 challenge to a granted allocation.
  void allocate(uint32_t lifetime = 600) {
    // The order matters: the first request draws the 401, and only the second one, sent with
    // credentials, can be granted.
    client.start(now);
    challenge(next_request(), 401, "Unauthorized");
    grant_allocation(next_request(), lifetime);
  }
};

TEST(TurnClient, FirstAllocateCarriesNoCredentialsAndAsksForUdp) {
  Client client(config(), 1);
  client.start(kStart);
  const auto sent = client.poll_transmit();
  ASSERT_TRUE(sent);
  // Header: Allocate request, then REQUESTED-TRANSPORT (17 = UDP) and LIFETIME 600.
  ASSERT_GE(sent->size(), 20u);
  EXPECT_EQ((*sent)[0], 0x00);
  EXPECT_EQ((*sent)[1], 0x03);
  const std::vector<uint8_t> transport{0x00, 0x19, 0x00, 0x04, 17, 0, 0, 0};
  // The value is big-endian: 0x0258 = 2 * 256 + 88 = 600.
  const std::vector<uint8_t> lifetime{0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58};
  // The header takes 20 bytes and the first attribute 8 (4 of type and length, 4 of value), so
  // LIFETIME starts at 28. Comparing raw bytes also fixes the order of the attributes.
  EXPECT_TRUE(std::equal(transport.begin(), transport.end(), sent->begin() + 20));
  EXPECT_TRUE(std::equal(lifetime.begin(), lifetime.end(), sent->begin() + 28));
  const auto parsed = stun::parse(*sent);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->find(stun::kMessageIntegrity), nullptr);
  EXPECT_EQ(parsed->find(stun::kUsername), nullptr);
  EXPECT_EQ(client.state(), ClientState::allocating);
}

TEST(TurnClient, LongTermKeyIsMd5OfUserRealmPassword) {
  const std::string k = long_term_key("alice", "example.org", "secret");
  std::string hex;
  // Read as unsigned char, because a byte such as 0xec could be negative in a plain char and would
  // not print as two digits.
  for (unsigned char c : k) hex += fmt::format("{:02x}", c);
  EXPECT_EQ(hex, "543e1aec5d3614f03141652d6ada51b2");
}

TEST(TurnClient, ChallengeThenSignedAllocateThenRelayedAddress) {
  Client client(config(), 2);
  Server server{client};
  client.start(kStart);
  server.challenge(server.next_request(), 401, "Unauthorized");
  const stun::Message second = server.next_request();
  EXPECT_EQ(text(second.find(stun::kUsername)), "alice");
  EXPECT_EQ(text(second.find(kRealm)), "example.org");
  EXPECT_EQ(text(second.find(kNonce)), "n1");
  EXPECT_TRUE(stun::verify_integrity(server.last, key()));
  // Shows that the check depends on the password; a verifier that accepted everything would pass
  // the line above.
  EXPECT_FALSE(stun::verify_integrity(server.last, long_term_key("alice", "example.org", "x")));
  server.grant_allocation(second, 600);
  EXPECT_EQ(client.state(), ClientState::allocated);
  EXPECT_EQ(client.relayed(), kRelayed);
  EXPECT_EQ(client.mapped(), kMapped);
  EXPECT_EQ(client.lifetime(), 600s);
}

TEST(TurnClient, WrongPasswordFailsWithAClearReasonThatHoldsNoPassword) {
  ClientConfig c = config();
  c.password = "hunter2-wrong";
  Client client(c, 3);
  Server server{client};
  client.start(kStart);
  server.challenge(server.next_request(), 401, "Unauthorized");
  // The first 401 is the normal challenge. The second one answers a request that already carried
  // credentials, so it is final and not retried.
  server.challenge(server.next_request(), 401, "Unauthorized");
  EXPECT_EQ(client.state(), ClientState::failed);
  EXPECT_NE(client.failure().find("refused the user name or password"), std::string::npos)
      << client.failure();
  // Looks for only a part of the password, so a shortened copy is caught too.
  EXPECT_EQ(client.failure().find("hunter2"), std::string::npos);
  EXPECT_FALSE(client.poll_transmit());
}

TEST(TurnClient, OtherAllocateErrorsFailNamingTheCode) {
  Client client(config(), 4);
  Server server{client};
  client.start(kStart);
  server.challenge(server.next_request(), 401, "Unauthorized");
  // Unlike the 401 that opens the exchange, a 486 ends it at once, even though the error is
  // unsigned.
  server.answer(server.next_request(), kError,
                {{stun::kErrorCode, stun::encode_error_code({486, "Allocation Quota Reached"})}},
                false);
  EXPECT_EQ(client.state(), ClientState::failed);
  EXPECT_NE(client.failure().find("486 Allocation Quota Reached"), std::string::npos);
}

// The phrase is the server's text and ends up in failure(). Line breaks in it could split a log
// line, and an escape sequence could drive a terminal.
TEST(TurnClient, ReasonPhraseBecomesOneReadableLine) {
  Client client(config(), 4);
  Server server{client};
  client.start(kStart);
  server.challenge(server.next_request(), 401, "Unauthorized");
  server.answer(
      server.next_request(), kError,
      {{stun::kErrorCode, stun::encode_error_code({486, "Quota\r\n[ERROR] \x1b[2Jx\xff"})}}, false);
  ASSERT_EQ(client.state(), ClientState::failed);
  const std::string& failure = client.failure();
  // Each control character becomes one space: CR and LF give the two after "Quota", and ESC adds
  // one to the space already after "[ERROR]".
  EXPECT_NE(failure.find("486 Quota  [ERROR]  [2Jx"), std::string::npos) << failure;
  EXPECT_EQ(failure.find_first_of("\r\n\x1b"), std::string::npos) << failure;
  EXPECT_EQ(failure.find('\xff'), std::string::npos) << failure;
}

TEST(TurnClient, APasswordEchoedInTheReasonPhraseIsHidden) {
  const std::string password = config().password;
  // Twice in plain text, and after bytes that are not UTF-8 (the phrase is cleaned up first).
  const std::string phrases[] = {"echo " + password + " and " + password,
                                 "Unauth\xd7riz" + password + "authorized"};
  for (const std::string& phrase : phrases) {
    Client client(config(), 9);
    Server server{client};
    client.start(kStart);
    server.challenge(server.next_request(), 401, "Unauthorized");
    server.answer(server.next_request(), kError,
                  {{stun::kErrorCode, stun::encode_error_code({401, phrase})}}, false);
    ASSERT_EQ(client.state(), ClientState::failed);
    // Finding no match means that every copy is gone, so both echoes in the first phrase must have
    // been hidden.
    EXPECT_EQ(client.failure().find(password), std::string::npos) << client.failure();
    EXPECT_NE(client.failure().find("401"), std::string::npos) << client.failure();
  }
}

// The reply has the right method and transaction ID and is signed, but with another key, so only
// the integrity check can tell it from the real one.
TEST(TurnClient, ForgedSuccessWithoutIntegrityIsIgnored) {
  Client client(config(), 5);
  Server server{client};
  client.start(kStart);
  server.challenge(server.next_request(), 401, "Unauthorized");
  const stun::Message signed_request = server.next_request();
  stun::Message forged;
  forged.type = message_type(kAllocate, kSuccess);
  forged.transaction_id = signed_request.transaction_id;
  forged.add(kXorRelayedAddress, stun::encode_xor_mapped_address(kPeer, forged.transaction_id));
  (void)client.handle_message(kStart, stun::serialize(forged, std::string_view("wrong key")));
  EXPECT_EQ(client.state(), ClientState::allocating);
  // The rejected reply must not use up the transaction: the real answer carries the same ID and is
  // still accepted.
  server.grant_allocation(signed_request, 600);
  EXPECT_EQ(client.relayed(), kRelayed);
}

TEST(TurnClient, RefreshBeforeExpiryAndStaleNonceRetried) {
  Client client(config(), 6);
  Server server{client};
  server.allocate(20);
  ASSERT_EQ(client.state(), ClientState::allocated);
  // A 20 s allocation is renewed half-way, not sooner.
  ASSERT_TRUE(client.next_timeout());
  EXPECT_EQ(*client.next_timeout(), kStart + 10s);
  client.handle_timeout(kStart + 9s);
  EXPECT_FALSE(client.poll_transmit());
  // The answers below must arrive at the time the timer fired, since the next refresh is counted
  // from there.
  server.now = kStart + 10s;
  client.handle_timeout(server.now);
  const stun::Message refresh = server.next_request();
  EXPECT_EQ(refresh.type, message_type(kRefresh, kRequest));
  // Set before challenge(), which reads it; the retry must then carry the new nonce.
  server.nonce = "n2";
  server.challenge(refresh, 438, "Stale Nonce");
  const stun::Message again = server.next_request();
  EXPECT_EQ(again.type, message_type(kRefresh, kRequest));
  EXPECT_EQ(text(again.find(kNonce)), "n2");
  // The retry is a transaction of its own, so a late answer to the first refresh cannot be taken
  // for its answer.
  EXPECT_NE(again.transaction_id, refresh.transaction_id);
  EXPECT_TRUE(stun::verify_integrity(server.last, key()));
  server.answer(again, kSuccess, {{kLifetime, stun::encode_u32(20)}});
  // Counts completed refreshes: two requests went out, but only one succeeded.
  EXPECT_EQ(client.counters().refreshes, 1u);
  EXPECT_EQ(client.counters().stale_nonces, 1u);
  // Granted at 10 s for another 20 s, so half-way is 10 + 10 = 20 s.
  EXPECT_EQ(*client.next_timeout(), kStart + 20s);
}

TEST(TurnClient, SendWaitsForThePermissionThenGoesAsSendIndication) {
  Client client(config(), 7);
  Server server{client};
  server.allocate();
  const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
  client.send(server.now, kPeer, payload);
  client.send(server.now, kPeerOtherPort, payload);  // same IP: one permission
  const stun::Message permission = server.next_request();
  // Nothing else is queued: the second send asks for no second permission, and both payloads are
  // held back.
  EXPECT_FALSE(client.poll_transmit());
  EXPECT_EQ(permission.type, message_type(kCreatePermission, kRequest));
  const auto* peer = permission.find(kXorPeerAddress);
  ASSERT_TRUE(peer);
  auto address = stun::decode_xor_mapped_address(peer->value, permission.transaction_id);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->ip_string(), "203.0.113.5");
  EXPECT_FALSE(client.has_permission(kPeer));
  // The success carries no attributes; the client knows from its own open request which peer it
  // permits.
  server.answer(permission, kSuccess, {});
  EXPECT_TRUE(client.has_permission(kPeer));
  // The held datagrams leave in the order they were sent, each to its own port.
  for (const SocketAddress& to : {kPeer, kPeerOtherPort}) {
    const auto sent = client.poll_transmit();
    ASSERT_TRUE(sent);
    auto m = stun::parse(*sent);
    ASSERT_TRUE(m);
    // Method 0x006 with the indication class bit 0x010 gives 0x0016.
    EXPECT_EQ(m->type, 0x0016);  // Send indication
    EXPECT_EQ(m->find(kData)->value, payload);
    EXPECT_EQ(stun::decode_xor_mapped_address(m->find(kXorPeerAddress)->value, m->transaction_id),
              to);
  }
  // Installed: further data leaves at once.
  client.send(server.now, kPeer, payload);
  EXPECT_TRUE(client.poll_transmit());
}

TEST(TurnClient, ChannelCarriesDataBothWaysOnceBound) {
  for (const Transport transport : {Transport::udp, Transport::tcp}) {
    Client client(config(transport), 8);
    Server server{client};
    server.allocate();
    client.bind_channel(server.now, kPeer);
    const stun::Message bind = server.next_request();
    EXPECT_EQ(bind.type, message_type(kChannelBind, kRequest));
    EXPECT_EQ(decode_channel_number(bind.find(kChannelNumber)->value), 0x4000);
    server.answer(bind, kSuccess, {});
    EXPECT_EQ(client.channel_of(kPeer), 0x4000);
    // Binding also installs the permission, so the send below needs no CreatePermission first.
    EXPECT_TRUE(client.has_permission(kPeer));
    const std::vector<uint8_t> payload{9, 8, 7, 6, 5};
    client.send(server.now, kPeer, payload);
    const auto sent = client.poll_transmit();
    ASSERT_TRUE(sent);
    // Channel 0x4000, length 5, then the data: 9 bytes. Over TCP three zeros round this up to 12,
    // the next multiple of four, while the length field stays 5.
    std::vector<uint8_t> want{0x40, 0x00, 0x00, 0x05, 9, 8, 7, 6, 5};
    if (transport == Transport::tcp) want.resize(12, 0);  // padded over a stream
    EXPECT_EQ(*sent, want);
    // The server's ChannelData comes back as the peer's.
    const auto in = client.handle_message(server.now, want);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->peer, kPeer);
    // In the TCP round the message fed back is 12 bytes long, so this also shows that the length
    // field decides and the padding is dropped.
    EXPECT_EQ(in->data, payload);
    // An unbound channel number is not ours.
    const std::vector<uint8_t> other{0x40, 0x01, 0x00, 0x01, 1};
    EXPECT_FALSE(client.handle_message(server.now, other));
  }
}

TEST(TurnClient, DataIndicationGivesThePeersDatagram) {
  Client client(config(), 9);
  Server server{client};
  server.allocate();
  stun::Message data;
  data.type = message_type(kDataMethod, kIndication);
  data.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  data.add(kXorPeerAddress, stun::encode_xor_mapped_address(kPeer, data.transaction_id));
  // STUN pads attribute values to four bytes; the two bytes must come back without the padding.
  data.add(kData, {0xAA, 0xBB});
  // An indication answers no request and is taken unsigned, unlike a success response.
  const auto in = client.handle_message(server.now, stun::serialize(data, std::nullopt));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->peer, kPeer);
  EXPECT_EQ(in->data, (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST(TurnClient, PermissionsAndChannelsAreRenewed) {
  Client client(config(), 10);
  Server server{client};
  // Half of 3600 s is 1800 s, so no allocation refresh falls within the 540 s this test covers.
  server.allocate(3600);
  client.bind_channel(server.now, kPeer);
  server.answer(server.next_request(), kSuccess, {});
  // A TURN permission lasts 300 s, so renewing at 240 s leaves a minute for retries.
  server.now += 240s;
  client.handle_timeout(server.now);
  const stun::Message renew = server.next_request();
  EXPECT_EQ(renew.type, message_type(kCreatePermission, kRequest));
  server.answer(renew, kSuccess, {});
  // Now 540 s after the bind. A channel binding lasts 600 s, so it has to be renewed by now.
  server.now += 300s;
  client.handle_timeout(server.now);
  // Other renewals may be due as well, so the whole queue is drained and searched without assuming
  // an order.
  std::vector<uint16_t> types;
  while (auto sent = client.poll_transmit()) types.push_back(stun::parse(*sent)->type);
  EXPECT_NE(std::find(types.begin(), types.end(), message_type(kChannelBind, kRequest)),
            types.end());
}

TEST(TurnClient, UdpRetransmitsThenGivesUpAndStreamsDoNot) {
  Client udp(config(), 11);
  udp.start(kStart);
  int sent = 0;
  base::Instant now = kStart;
  // Time jumps from one deadline to the next. The 120 s limit ends the loop if the client never
  // gives up.
  while (udp.state() != ClientState::failed && now < kStart + 120s) {
    while (udp.poll_transmit()) ++sent;
    ASSERT_TRUE(udp.next_timeout());
    now = *udp.next_timeout();
    udp.handle_timeout(now);
  }
  // The first transmission and six repeats.
  EXPECT_EQ(sent, 7);
  EXPECT_EQ(udp.state(), ClientState::failed);
  EXPECT_NE(udp.failure().find("did not answer over udp"), std::string::npos);

  // A stream delivers reliably, so the request goes out once and a single 40 s deadline replaces
  // the repeats.
  Client tcp(config(Transport::tcp), 12);
  tcp.start(kStart);
  EXPECT_TRUE(tcp.poll_transmit());
  tcp.handle_timeout(kStart + 39s);
  EXPECT_FALSE(tcp.poll_transmit());
  EXPECT_EQ(tcp.state(), ClientState::allocating);
  tcp.handle_timeout(kStart + 40s);
  EXPECT_EQ(tcp.state(), ClientState::failed);
}

TEST(TurnClient, CloseSendsZeroLifetimeRefresh) {
  Client client(config(), 13);
  Server server{client};
  server.allocate();
  client.close(server.now);
  const stun::Message bye = server.next_request();
  EXPECT_EQ(bye.type, message_type(kRefresh, kRequest));
  // A lifetime of zero asks the server to delete the allocation now and not let it run out.
  EXPECT_EQ(stun::decode_u32(bye.find(kLifetime)->value), 0u);
  // After close() a send is dropped: neither data nor a permission request may follow the goodbye.
  client.send(server.now, kPeer, std::vector<uint8_t>{1});
  EXPECT_FALSE(client.poll_transmit());
}

TEST(TurnWire, ChannelDataParsing) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    // Compared only for rows with ok set.
    size_t length;
  };
  const Case cases[] = {
      {{0x40, 0x00, 0x00, 0x00}, true, 0},
      {{0x4F, 0xFF, 0x00, 0x02, 1, 2}, true, 2},
      {{0x40, 0x00, 0x00, 0x02, 1, 2, 0, 0}, true, 2},  // padding after the data
      {{0x40, 0x00, 0x00, 0x03, 1, 2}, false, 0},       // short
      {{0x50, 0x00, 0x00, 0x00}, false, 0},             // not a channel number
      {{0x40, 0x00, 0x00}, false, 0},
      {{}, false, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_channel_data(c.bytes);
    EXPECT_EQ(parsed.has_value(), c.ok);
    if (parsed) {
      EXPECT_EQ(parsed->data.size(), c.length);
    }
  }
}

TEST(TurnWire, StreamFramerSplitsStunAndPaddedChannelDataAtAnyCut) {
  stun::Message m;
  m.type = message_type(kAllocate, kSuccess);
  m.add(kLifetime, stun::encode_u32(600));
  const auto stun_bytes = stun::serialize(m, std::nullopt);
  const std::vector<uint8_t> payload{1, 2, 3, 4, 5};
  const auto channel_bytes = encode_channel_data(0x4001, payload, true);
  std::vector<uint8_t> stream = stun_bytes;
  stream.insert(stream.end(), channel_bytes.begin(), channel_bytes.end());
  // A message straight after the padded one shows that the padding is skipped; otherwise the
  // framer would read the next header from it.
  stream.insert(stream.end(), stun_bytes.begin(), stun_bytes.end());
  // Both ends are included, so one of the two pushes may be empty. Any other cut leaves a partial
  // header, body or padding that must survive until the second push.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    StreamFramer framer;
    std::vector<std::vector<uint8_t>> out;
    ASSERT_TRUE(framer.push(std::span(stream).first(cut)));
    while (auto next = framer.next()) out.push_back(*next);
    ASSERT_TRUE(framer.push(std::span(stream).subspan(cut)));
    while (auto next = framer.next()) out.push_back(*next);
    ASSERT_EQ(out.size(), 3u) << "cut " << cut;
    EXPECT_EQ(out[0], stun_bytes);
    EXPECT_EQ(out[1], encode_channel_data(0x4001, payload, false));
    EXPECT_EQ(out[2], stun_bytes);
  }
  StreamFramer garbage;
  // 0xFF starts neither a STUN message (top bits 00) nor ChannelData (01). push() still accepts
  // it; next() finds the error, and later pushes are refused because the message boundary is lost.
  ASSERT_TRUE(garbage.push(std::vector<uint8_t>{0xFF, 0, 0, 0}));
  EXPECT_FALSE(garbage.next());
  EXPECT_TRUE(garbage.failed());
  EXPECT_FALSE(garbage.push(std::vector<uint8_t>{0}));
}

}  // namespace
}  // namespace sorvan::rtc::turn
