#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "session/candidate_rules.h"
#include "session/local_address.h"
#include "session/udp_socket.h"

namespace sorvan::session {
namespace {

rtc::SocketAddress ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return rtc::SocketAddress::v4(a, b, c, d, 0);
}

TEST(LocalAddress, OutgoingAddressRule) {
  struct Case {
    rtc::SocketAddress address;
    bool usable;
  };
  const Case cases[] = {
      {ip(10, 1, 2, 3), true},   {ip(192, 168, 0, 7), true}, {ip(0, 0, 0, 0), false},
      {ip(127, 0, 0, 1), false}, {ip(127, 9, 9, 9), false},  {ip(169, 254, 1, 1), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(usable_outgoing_address(c.address), c.usable) << c.address.ip_string();
}

// The tests run in a namespace with only loopback: every public target fails and a loopback
// target yields a loopback address, which is refused; both end at 127.0.0.1.
TEST(LocalAddress, WithoutRouteFallsBackToLoopback) {
  EXPECT_EQ(discover_local_ipv4(), rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  const whip::DiscoveryTarget loopback_only[] = {{{127, 0, 0, 2}, 53}};
  EXPECT_EQ(discover_local_ipv4(loopback_only), rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  EXPECT_EQ(discover_local_ipv4({}), rtc::SocketAddress::v4(127, 0, 0, 1, 0));
}

TEST(SessionSocket, BindsWithSystemPortAndLargeBuffers) {
  auto socket = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(socket) << socket.error();
  EXPECT_EQ(socket->local_address().ip_string(), "127.0.0.1");
  EXPECT_NE(socket->local_address().port, 0);
  // Linux reports twice the size granted; without the privilege to pass the system cap the
  // grant is that cap.
  int cap = kSessionSocketBufferBytes;
  if (::geteuid() != 0) std::ifstream("/proc/sys/net/core/wmem_max") >> cap;
  EXPECT_GE(socket->send_buffer_bytes(), std::min(cap, kSessionSocketBufferBytes));
  EXPECT_GE(socket->receive_buffer_bytes(), std::min(cap, kSessionSocketBufferBytes));
}

TEST(SessionSocket, BindFailureNamesTheAddress) {
  // A documentation address that no interface here holds.
  auto socket = UdpSocket::open_session_socket(ip(192, 0, 2, 1));
  ASSERT_FALSE(socket);
  EXPECT_TRUE(socket.error().starts_with("Failed to bind UDP socket on 192.0.2.1: "))
      << socket.error();
  EXPECT_NE(socket.error().find("(errno 99)"), std::string::npos) << socket.error();
}

TEST(SessionSocket, NonBlockingReadFindsNothing) {
  auto socket = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(socket);
  socket->set_non_blocking();
  std::array<uint8_t, 64> buffer{};
  auto r = socket->receive(buffer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ReceiveFailure::nothing_waiting);
  // A datagram to itself comes back with its source.
  const uint8_t ping[] = {1, 2, 3};
  ASSERT_TRUE(socket->send_to(socket->local_address(), ping));
  for (int i = 0; i < 100 && !r; ++i) {
    r = socket->receive(buffer);
    if (!r) usleep(1000);
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, 3u);
  EXPECT_EQ(r->source, socket->local_address());
}

TEST(CandidateRules, ReflexiveAddressFilter) {
  const rtc::SocketAddress local = rtc::SocketAddress::v4(10, 0, 0, 5, 40000);
  struct Case {
    std::optional<rtc::SocketAddress> reflexive;
    bool offered;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {rtc::SocketAddress::v4(203, 0, 113, 9, 50000), true},
      {rtc::SocketAddress::v4(169, 254, 3, 4, 50000), false},
      {rtc::SocketAddress::v4(224, 0, 0, 1, 50000), false},
      {rtc::SocketAddress::v4(239, 255, 255, 250, 50000), false},
      {rtc::SocketAddress::v4(0, 0, 0, 0, 50000), false},
      {rtc::SocketAddress::v4(255, 255, 255, 255, 50000), false},
      {local, false},                                      // the host candidate itself
      {rtc::SocketAddress::v4(10, 0, 0, 5, 40001), true},  // same address, other port: a NAT
      {rtc::SocketAddress::v4(127, 0, 0, 1, 40000), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usable_reflexive_address(c.reflexive, local).has_value(), c.offered)
        << (c.reflexive ? c.reflexive->to_string() : "none");
  }
}

}  // namespace
}  // namespace sorvan::session
