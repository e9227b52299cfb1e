/*
 * Runs DTLS client and server transports against each other in memory, with the tests acting as
 * the network. An end queues its output, poll_datagram takes it out, and handle_datagram feeds it
 * to the other end, until neither has more to send. The client has to be started to produce the
 * ClientHello that sets everything off. Because the tests carry the datagrams, they can lose,
 * forge, fragment or readdress them on the way. Time is passed in as an argument, but the
 * retransmission test also has to wait on the real clock.
 */
#include "rtc/dtls/transport.h"

#include <gtest/gtest.h>

#include <thread>

#include "rtc/srtp/session.h"

namespace sorvan::rtc::dtls {
namespace {

using namespace std::chrono_literals;

struct Ends {
  std::unique_ptr<Transport> client;
  std::unique_ptr<Transport> server;
};

// The expected fingerprints are crossed: client_expects is that of the server's certificate and
// server_expects that of the client's. A test that wants a mismatch passes the fingerprint of a
// third certificate instead.
Ends make_ends(const Certificate& client_certificate, const Certificate& server_certificate,
               std::vector<uint8_t> client_expects, std::vector<uint8_t> server_expects,
               TransportConfig client_config = {}, TransportConfig server_config = {}) {
  auto client =
      Transport::create(client_certificate, Role::client, std::move(client_expects), client_config);
  auto server =
      Transport::create(server_certificate, Role::server, std::move(server_expects), server_config);
  EXPECT_TRUE(client) << client.error();
  EXPECT_TRUE(server) << server.error();
  return Ends{std::move(*client), std::move(*server)};
}

// Carries every datagram across until both sides are quiet; returns the datagram count.
int shuttle(Ends& ends, base::Instant now, size_t largest_allowed = 1200) {
  int count = 0;
  // A round empties the client first and then the server, so replies to what was just delivered go
  // out in the same round. The cap of 50 rounds ends the loop should the two ends keep answering
  // each other. The instant stays the same throughout and no timeout is handled, so progress comes
  // from the datagrams alone.
  for (int round = 0; round < 50; ++round) {
    bool moved = false;
    while (auto d = ends.client->poll_datagram()) {
      EXPECT_LE(d->size(), largest_allowed);
      ends.server->handle_datagram(now, *d);
      moved = true;
      ++count;
    }
    while (auto d = ends.server->poll_datagram()) {
      EXPECT_LE(d->size(), largest_allowed);
      ends.client->handle_datagram(now, *d);
      moved = true;
      ++count;
    }
    if (!moved) break;
  }
  return count;
}

TEST(DtlsTransport, HandshakeBetweenOurOwnEndsAgreesOnKeys) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->fingerprint().size(), 32u);
  EXPECT_NE(a->fingerprint(), b->fingerprint());

  struct Case {
    std::vector<SrtpProfile> client, server;
    SrtpProfile expected;
    size_t key_salt;
  };
  // key_salt is the length of one direction's master key and salt together: 16 + 12 = 28 bytes for
  // AES-128-GCM, 16 + 14 = 30 for AES-CM with SHA-1. In the second case the client offers only the
  // latter, so the server must give up the GCM profile it lists first.
  const Case cases[] = {
      {{SrtpProfile::aead_aes_128_gcm, SrtpProfile::aes128_cm_sha1_80},
       {SrtpProfile::aead_aes_128_gcm, SrtpProfile::aes128_cm_sha1_80},
       SrtpProfile::aead_aes_128_gcm,
       28},
      {{SrtpProfile::aes128_cm_sha1_80},
       {SrtpProfile::aead_aes_128_gcm, SrtpProfile::aes128_cm_sha1_80},
       SrtpProfile::aes128_cm_sha1_80,
       30},
  };
  for (const Case& c : cases) {
    Ends ends =
        make_ends(*a, *b, b->fingerprint(), a->fingerprint(), {1200, c.client}, {1200, c.server});
    const auto now = base::Instant{} + 10s;
    ends.server->start(now);
    EXPECT_FALSE(ends.server->poll_datagram());  // the server waits for the ClientHello
    ends.client->start(now);
    // Even without a cookie exchange a full handshake takes four flights: ClientHello, the
    // server's flight, the client's flight and the server's Finished. Fewer than four datagrams
    // could not have completed it.
    EXPECT_GT(shuttle(ends, now), 3);
    ASSERT_TRUE(ends.client->is_connected()) << ends.client->failure();
    ASSERT_TRUE(ends.server->is_connected()) << ends.server->failure();
    const auto& ck = *ends.client->keying_material();
    const auto& sk = *ends.server->keying_material();
    EXPECT_EQ(ck.profile, c.expected);
    EXPECT_EQ(sk.profile, c.expected);
    EXPECT_EQ(ck.local.size(), c.key_salt);
    // What one end protects with, the other must unprotect with, so local and remote are mirrored.
    // The two directions must also differ from each other; comparing only within one end would not
    // notice both ends taking the same half.
    EXPECT_EQ(ck.local, sk.remote);
    EXPECT_EQ(ck.remote, sk.local);
    EXPECT_NE(ck.local, ck.remote);
    EXPECT_FALSE(ends.client->next_timeout());
  }
}

TEST(DtlsTransport, FingerprintMismatchNeverConnects) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  auto other = Certificate::generate();
  ASSERT_TRUE(a && b && other);
  struct Case {
    bool client_checks_wrong;  // else the server expects the wrong one
  };
  // The third certificate's fingerprint is well formed but belongs to neither end, so the
  // handshake can fail only on the comparison. Both directions are tried because each end checks
  // the other by itself.
  for (const Case c : {Case{true}, Case{false}}) {
    Ends ends = c.client_checks_wrong ? make_ends(*a, *b, other->fingerprint(), a->fingerprint())
                                      : make_ends(*a, *b, b->fingerprint(), other->fingerprint());
    const auto now = base::Instant{} + 1s;
    ends.client->start(now);
    shuttle(ends, now);
    EXPECT_FALSE(ends.client->is_connected());
    EXPECT_FALSE(ends.server->is_connected());
    // Only the end that was given the wrong fingerprint is required to be closed with a reason and
    // to hold no keys. For the other end the test asks no more than that it is not connected.
    Transport& checker = c.client_checks_wrong ? *ends.client : *ends.server;
    EXPECT_TRUE(checker.is_closed());
    EXPECT_NE(checker.failure().find("fingerprint"), std::string::npos) << checker.failure();
    EXPECT_FALSE(checker.keying_material());
  }
}

TEST(DtlsTransport, CloseNotifyClosesThePeer) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  Ends ends = make_ends(*a, *b, b->fingerprint(), a->fingerprint());
  const auto now = base::Instant{} + 1s;
  // The server is not started here and still takes the ClientHello when it arrives.
  ends.client->start(now);
  shuttle(ends, now);
  // is_closed also turns true after a failed handshake, so the connection has to be proven first
  // for the last check to mean an orderly close.
  ASSERT_TRUE(ends.server->is_connected());
  ends.client->close();
  // close only queues its message; the server learns of it when the datagram is carried across.
  shuttle(ends, now);
  EXPECT_TRUE(ends.server->is_closed());
}

TEST(DtlsTransport, LostFlightIsSentAgainOnTimeout) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  Ends ends = make_ends(*a, *b, b->fingerprint(), a->fingerprint());
  // Taken from the real clock, unlike in the other tests, so that the deadline can be slept
  // towards below.
  const auto now = base::Clock::now();
  ends.client->start(now);
  while (ends.client->poll_datagram()) {
  }  // the ClientHello is lost
  const auto timeout = ends.client->next_timeout();
  ASSERT_TRUE(timeout);
  EXPECT_LE(*timeout - now, 1s);
  // OpenSSL checks its own clock before it retransmits, so wait for real.
  std::this_thread::sleep_for(*timeout - now + 20ms);
  ends.client->handle_timeout(*timeout + 1ms);
  // The first ClientHello was thrown away, so any datagram moving here starts from the one that
  // was sent again.
  EXPECT_GT(shuttle(ends, *timeout), 0);
  EXPECT_TRUE(ends.client->is_connected()) << ends.client->failure();
}

TEST(DtlsTransport, GarbageIsNotAHandshake) {
  auto a = Certificate::generate();
  ASSERT_TRUE(a);
  // The expected fingerprint is the server's own, which does not matter as no certificate is ever
  // presented.
  auto server = Transport::create(*a, Role::server, a->fingerprint());
  ASSERT_TRUE(server);
  // A handshake record header that announces 200 bytes with only three behind it. The second
  // datagram, three bytes long, is shorter than the 13-byte header itself.
  const std::vector<uint8_t> junk = {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 1, 2, 3};
  (*server)->handle_datagram(base::Instant{}, junk);
  (*server)->handle_datagram(base::Instant{}, std::vector<uint8_t>(3, 0x17));
  EXPECT_FALSE((*server)->is_connected());
}

// The handshake message type of a plaintext handshake record (13-byte record header).
int handshake_type(const std::vector<uint8_t>& d) {
  // Type 1 is a ClientHello, 2 a ServerHello and 3 a HelloVerifyRequest. The size is tested before
  // byte 13 is read, and -1 stands for anything that is not a handshake record with a body.
  return d.size() > 13 && d[0] == 22 ? d[13] : -1;
}

TEST(DtlsTransport, ServerAnswersAClientHelloWithoutItsCookieOnlyWithAHelloVerifyRequest) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  Ends ends = make_ends(*a, *b, b->fingerprint(), a->fingerprint());
  const auto now = base::Instant{} + 10s;
  ends.server->start(now);
  ends.client->start(now);
  auto hello = ends.client->poll_datagram();
  ASSERT_TRUE(hello);
  ASSERT_EQ(handshake_type(*hello), 1);

  // A ClientHello without a cookie: one small HelloVerifyRequest, no certificate flight.
  ends.server->handle_datagram(now, *hello, "198.51.100.7:4000");
  auto verify = ends.server->poll_datagram();
  ASSERT_TRUE(verify);
  EXPECT_EQ(handshake_type(*verify), 3);
  EXPECT_LT(verify->size(), 100u);
  EXPECT_FALSE(ends.server->poll_datagram());

  // The client echoes the cookie; replayed as from another source it gets nothing and ends
  // nothing.
  ends.client->handle_datagram(now, *verify);
  auto second = ends.client->poll_datagram();
  ASSERT_TRUE(second);
  ASSERT_EQ(handshake_type(*second), 1);
  ends.server->handle_datagram(now, *second, "203.0.113.9:4000");
  EXPECT_FALSE(ends.server->poll_datagram());
  EXPECT_FALSE(ends.server->is_closed());

  // From the source the cookie was made for, the handshake goes on to its end.
  ends.server->handle_datagram(now, *second, "198.51.100.7:4000");
  // Only the first datagram of the flight is taken, to check that it opens with a ServerHello. It
  // must then be handed to the client by hand; the loop carries whatever follows.
  auto flight = ends.server->poll_datagram();
  ASSERT_TRUE(flight);
  EXPECT_EQ(handshake_type(*flight), 2);
  ends.client->handle_datagram(now, *flight);
  // The same exchange as shuttle, written out because shuttle names no source and the server
  // should go on seeing the address the cookie was made for.
  for (int round = 0; round < 50; ++round) {
    bool moved = false;
    while (auto d = ends.client->poll_datagram()) {
      ends.server->handle_datagram(now, *d, "198.51.100.7:4000");
      moved = true;
    }
    while (auto d = ends.server->poll_datagram()) {
      ends.client->handle_datagram(now, *d);
      moved = true;
    }
    if (!moved) break;
  }
  EXPECT_TRUE(ends.server->is_connected()) << ends.server->failure();
  EXPECT_TRUE(ends.client->is_connected()) << ends.client->failure();
}

// One unfragmented handshake record cut into two fragments, each its own datagram, as browsers
// send ClientHellos with large key shares.
// The fragments get record numbers of their own (`sequence` and the next), unused by the client.
std::vector<std::vector<uint8_t>> fragmented(const std::vector<uint8_t>& record, size_t first,
                                             uint8_t sequence) {
  // 13 bytes of record header, then 12 of handshake header: type (1), message length (3), message
  // number (2), fragment offset (3) and fragment length (3). The record must hold exactly one
  // whole message for the arithmetic below to be right.
  constexpr size_t kHeaders = 13 + 12;
  EXPECT_GT(record.size(), kHeaders + first);
  const size_t length = record.size() - kHeaders;
  const auto make = [&](size_t offset, size_t size, uint8_t record_number) {
    std::vector<uint8_t> out;
    out.reserve(kHeaders + size);
    // Both headers are copied and then patched. The message length stays that of the whole message
    // in both pieces, which is how the receiver knows when it has everything.
    out.insert(out.end(), record.begin(), record.begin() + kHeaders);
    out[10] = record_number;
    // The record length covers the handshake header as well: a piece of 100 bytes gives 112,
    // written as 0 and 112.
    out[11] = static_cast<uint8_t>((12 + size) >> 8);
    out[12] = static_cast<uint8_t>(12 + size);
    for (int i = 0; i < 3; ++i) {
      // Offset and length are 24-bit big-endian numbers at bytes 19 and 22. An offset of 100
      // becomes 0, 0, 100.
      out[13 + 6 + i] = static_cast<uint8_t>(offset >> (8 * (2 - i)));
      out[13 + 9 + i] = static_cast<uint8_t>(size >> (8 * (2 - i)));
    }
    out.insert(out.end(), record.begin() + static_cast<std::ptrdiff_t>(kHeaders + offset),
               record.begin() + static_cast<std::ptrdiff_t>(kHeaders + offset + size));
    return out;
  };
  return {make(0, first, sequence),
          make(first, length - first, static_cast<uint8_t>(sequence + 1))};
}

TEST(DtlsTransport, FragmentedClientHellosGoThroughTheCookieExchange) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  Ends ends = make_ends(*a, *b, b->fingerprint(), a->fingerprint());
  const auto now = base::Instant{} + 10s;
  const std::string source = "198.51.100.7:4000";
  ends.server->start(now);
  ends.client->start(now);
  auto hello = ends.client->poll_datagram();
  ASSERT_TRUE(hello);
  // The calls in this test number their records from 10, 20 and 30, so no record number comes
  // twice; DTLS allows a receiver to discard a repeated one as a replay.
  for (const auto& piece : fragmented(*hello, 100, 10))
    ends.server->handle_datagram(now, piece, source);
  auto verify = ends.server->poll_datagram();
  ASSERT_TRUE(verify);
  EXPECT_EQ(handshake_type(*verify), 3);
  ends.client->handle_datagram(now, *verify);
  auto second = ends.client->poll_datagram();
  ASSERT_TRUE(second);
  // A first fragment with a forged cookie is dropped without ending anything.
  auto forged = fragmented(*second, 100, 20);
  // Skips both headers, the version (2), the random (32), the length of an empty session id (1)
  // and the cookie length (1), landing on the first cookie byte. That is byte 36 of the message,
  // well within the first 100-byte piece. The XOR is sure to change it.
  forged[0][13 + 12 + 2 + 32 + 1 + 1] ^= 0xFF;
  ends.server->handle_datagram(now, forged[0], source);
  EXPECT_FALSE(ends.server->poll_datagram());
  EXPECT_FALSE(ends.server->is_closed());
  // The genuine pieces must still be accepted after the forged one, so nothing of the forgery may
  // linger in the reassembly.
  for (const auto& piece : fragmented(*second, 100, 30))
    ends.server->handle_datagram(now, piece, source);
  auto flight = ends.server->poll_datagram();
  ASSERT_TRUE(flight);
  EXPECT_EQ(handshake_type(*flight), 2);
  ends.client->handle_datagram(now, *flight);
  for (int round = 0; round < 50; ++round) {
    bool moved = false;
    while (auto d = ends.client->poll_datagram()) {
      ends.server->handle_datagram(now, *d, source);
      moved = true;
    }
    while (auto d = ends.server->poll_datagram()) {
      ends.client->handle_datagram(now, *d);
      moved = true;
    }
    if (!moved) break;
  }
  EXPECT_TRUE(ends.server->is_connected()) << ends.server->failure();
  EXPECT_TRUE(ends.client->is_connected()) << ends.client->failure();
}

TEST(DtlsTransport, ClientThatHasNotStartedIgnoresWhatArrives) {
  auto a = Certificate::generate();
  auto b = Certificate::generate();
  ASSERT_TRUE(a && b);
  Ends ends = make_ends(*a, *b, b->fingerprint(), a->fingerprint());
  // A second client, used only as a source of a real ClientHello, a message that a client has no
  // use for.
  auto other = Transport::create(*a, Role::client, b->fingerprint());
  ASSERT_TRUE(other);
  (*other)->start(base::Instant{});
  auto hello = (*other)->poll_datagram();
  ASSERT_TRUE(hello);
  // A complete alert record: length 2, level fatal (2), handshake_failure (40). Acted upon, it
  // would end the connection.
  const std::vector<uint8_t> alert = {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40};
  ends.client->handle_datagram(base::Instant{}, *hello);
  ends.client->handle_datagram(base::Instant{}, alert);
  EXPECT_FALSE(ends.client->poll_datagram());
  EXPECT_FALSE(ends.client->is_closed());
  // An ordinary handshake afterwards shows that the early datagrams left nothing behind that
  // disturbs it.
  ends.server->start(base::Instant{});
  ends.client->start(base::Instant{});
  shuttle(ends, base::Instant{});
  EXPECT_TRUE(ends.client->is_connected()) << ends.client->failure();
}

}  // namespace
}  // namespace sorvan::rtc::dtls
