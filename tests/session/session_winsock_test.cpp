/*
 * Runs UdpSocket over real Winsock loopback sockets, then checks local address discovery and IPv4
 * name resolution. The socket tests open their ends with open_loopback(), which lets the system
 * choose the port, and address each other through local_address(). Reads that expect data go
 * through receive_within_a_second(), so a lost datagram fails the test instead of hanging it.
 */
#include <winsock2.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

#include "session/local_address.h"
#include "session/name_resolution.h"
#include "session/udp_socket.h"
#include "support/wine_win32.h"

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;

// Port 0 asks the system for a free port when the address is used to bind.
rtc::SocketAddress loopback(uint16_t port = 0) {
  return rtc::SocketAddress::v4(127, 0, 0, 1, port);
}

UdpSocket open_loopback() {
  auto socket = UdpSocket::open_session_socket(loopback());
  EXPECT_TRUE(socket) << socket.error();
  return std::move(*socket);
}

// Waits up to a second for one datagram.
std::expected<ReceivedDatagram, ReceiveFailure> receive_within_a_second(const UdpSocket& socket,
                                                                        std::span<uint8_t> buffer) {
  socket.set_receive_timeout(1000ms);
  return socket.receive(buffer);
}

TEST(WinsockSocket, BindsWithSystemPortAndAsksForLargeBuffers) {
  const UdpSocket socket = open_loopback();
  EXPECT_EQ(socket.local_address().ip_string(), "127.0.0.1");
  // The bind asked for port 0, so a nonzero value shows that local_address() reports the port
  // assigned, not the one requested.
  EXPECT_NE(socket.local_address().port, 0);
  EXPECT_GE(socket.send_buffer_bytes(), kSessionSocketBufferBytes);
  EXPECT_GE(socket.receive_buffer_bytes(), kSessionSocketBufferBytes);
}

TEST(WinsockSocket, BindFailureNamesTheAddressAndTheSystemError) {
  if (test::running_under_wine()) {
    GTEST_SKIP() << "Wine binds an address no interface holds to the wildcard instead";
  }
  auto socket = UdpSocket::open_session_socket(rtc::SocketAddress::v4(192, 0, 2, 1, 0));
  ASSERT_FALSE(socket);
  // Only the start and the end are compared, as the system's own wording between them can vary
  // with the language. The low half of the code, 0x2741, is 10049.
  EXPECT_TRUE(socket.error().starts_with("Failed to bind UDP socket on 192.0.2.1: "))
      << socket.error();
  // WSAEADDRNOTAVAIL as an HRESULT.
  EXPECT_TRUE(socket.error().ends_with("(HRESULT 0x80072741)")) << socket.error();
}

TEST(WinsockSocket, RoundTripsBothWaysWithTheirSources) {
  const UdpSocket a = open_loopback();
  const UdpSocket b = open_loopback();
  std::array<uint8_t, 2048> buffer{};
  const std::vector<uint8_t> hello = {1, 2, 3, 4, 5};
  ASSERT_TRUE(a.send_to(b.local_address(), hello));
  auto got = receive_within_a_second(b, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, hello.size());
  EXPECT_EQ(got->source, a.local_address());
  // The buffer holds 2048 bytes, so only the first five, those of hello, are compared.
  EXPECT_TRUE(std::equal(hello.begin(), hello.end(), buffer.begin()));

  const std::vector<uint8_t> reply(1200, 0xAB);
  ASSERT_TRUE(b.send_to(a.local_address(), reply));
  got = receive_within_a_second(a, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, reply.size());
  EXPECT_EQ(got->source, b.local_address());
}

TEST(WinsockSocket, OversizedDatagramIsCutToTheBuffer) {
  const UdpSocket a = open_loopback();
  const UdpSocket b = open_loopback();
  const std::vector<uint8_t> big(3000, 7);
  ASSERT_TRUE(a.send_to(b.local_address(), big));
  std::array<uint8_t, 2048> buffer{};
  const auto got = receive_within_a_second(b, buffer);
  ASSERT_TRUE(got);
  // Winsock reports a datagram larger than the buffer as an error, WSAEMSGSIZE. The socket is
  // expected to turn that into a normal result: of 3000 bytes sent, 2048 are kept and the source
  // is still filled in.
  EXPECT_EQ(got->size, buffer.size());
  EXPECT_EQ(got->source, a.local_address());
}

TEST(WinsockSocket, NonBlockingAndTimedReadsFindNothing) {
  const UdpSocket socket = open_loopback();
  std::array<uint8_t, 64> buffer{};
  // A read that times out and a non-blocking read with an empty queue end in different Winsock
  // errors; both must come back as nothing_waiting.
  socket.set_receive_timeout(50ms);
  auto r = socket.receive(buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ReceiveFailure::nothing_waiting);
  socket.set_non_blocking();
  r = socket.receive(buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ReceiveFailure::nothing_waiting);
}

// A datagram to a port nobody holds draws an ICMP port-unreachable; the next read still gets
// the next real datagram instead of a reset.
TEST(WinsockSocket, PortUnreachableDoesNotBreakTheNextRead) {
  const UdpSocket socket = open_loopback();
  uint16_t closed_port = 0;
  {
    // Leaving this scope closes the socket, which yields a port number that was valid a moment ago
    // and now has no owner.
    const UdpSocket gone = open_loopback();
    closed_port = gone.local_address().port;
  }
  const uint8_t probe[] = {9};
  ASSERT_TRUE(socket.send_to(loopback(closed_port), probe));
  // Gives the ICMP answer time to arrive before the real datagram is sent, so that the read below
  // meets both.
  Sleep(50);
  const UdpSocket peer = open_loopback();
  const uint8_t real[] = {4, 2};
  ASSERT_TRUE(peer.send_to(socket.local_address(), real));
  std::array<uint8_t, 64> buffer{};
  const auto got = receive_within_a_second(socket, buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size, 2u);
  EXPECT_EQ(got->source, peer.local_address());
}

TEST(WinsockSocket, MovedSocketKeepsWorkingAndClosesOnce) {
  UdpSocket first = open_loopback();
  const rtc::SocketAddress address = first.local_address();
  UdpSocket moved = std::move(first);
  // The target already owns an open socket, so the move assignment has to replace that one with
  // the socket first opened. The address check and the datagram sent to the old address show that
  // it did.
  UdpSocket target = open_loopback();
  target = std::move(moved);
  EXPECT_EQ(target.local_address(), address);
  const UdpSocket peer = open_loopback();
  const uint8_t ping[] = {1};
  ASSERT_TRUE(peer.send_to(address, ping));
  std::array<uint8_t, 16> buffer{};
  EXPECT_TRUE(receive_within_a_second(target, buffer));
}

// The test runs with only loopback: every public target fails and loopback is refused.
TEST(WinsockLocalAddress, WithoutRouteFallsBackToLoopback) {
  // The fallback has port 0, the default of loopback(), the same form open_loopback() binds to.
  EXPECT_EQ(discover_local_ipv4(), loopback());
  const whip::DiscoveryTarget loopback_only[] = {{{127, 0, 0, 2}, 53}};
  EXPECT_EQ(discover_local_ipv4(loopback_only), loopback());
}

TEST(WinsockNameResolution, FirstIpv4AddressWithThePortGiven) {
  const auto literal = resolve_first_ipv4("127.0.0.1", 3478);
  ASSERT_TRUE(literal);
  EXPECT_EQ(*literal, loopback(3478));
  const auto other = resolve_first_ipv4("127.3.2.1", 19302);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, rtc::SocketAddress::v4(127, 3, 2, 1, 19302));
  const auto name = resolve_first_ipv4("localhost", 80);
  ASSERT_TRUE(name);
  // Which 127.x.x.x address localhost maps to is up to the machine, so only the loopback property
  // is checked.
  EXPECT_TRUE(name->is_loopback()) << name->ip_string();
  EXPECT_EQ(name->port, 80);
  // An IPv6 literal has no IPv4 address.
  EXPECT_FALSE(resolve_first_ipv4("::1", 80));
}

}  // namespace
}  // namespace sorvan::session
