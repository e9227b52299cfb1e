#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <optional>

#include "session/local_address.h"
#include "session/winsock_win32.h"

namespace sorvan::session {

namespace {

// One target: the address the system would send from, if it has a route there.
std::optional<rtc::SocketAddress> outgoing_address_towards(const whip::DiscoveryTarget& target) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<rtc::SocketAddress> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.port);
  std::memcpy(&peer.sin_addr, target.address.data(), 4);
  sockaddr_in local{};
  int length = sizeof local;
  if (bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    rtc::SocketAddress address;
    std::memcpy(address.ip.data(), &local.sin_addr, 4);
    result = address;
  }
  closesocket(s);
  return result;
}

}  // namespace

rtc::SocketAddress discover_local_ipv4(std::span<const whip::DiscoveryTarget> targets) {
  const WinsockUse winsock;
  if (winsock.ready()) {
    for (const whip::DiscoveryTarget& target : targets) {
      const std::optional<rtc::SocketAddress> address = outgoing_address_towards(target);
      if (address && usable_outgoing_address(*address)) return *address;
    }
  }
  return rtc::SocketAddress::v4(127, 0, 0, 1, 0);
}

}  // namespace sorvan::session
