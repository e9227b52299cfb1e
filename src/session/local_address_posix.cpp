#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "session/local_address.h"

namespace sorvan::session {

namespace {

// One target: the address the system would send from, if it has a route there.
std::optional<rtc::SocketAddress> outgoing_address_towards(const whip::DiscoveryTarget& target) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<rtc::SocketAddress> result;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.port);
  std::memcpy(&peer.sin_addr, target.address.data(), 4);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    rtc::SocketAddress address;
    std::memcpy(address.ip.data(), &local.sin_addr, 4);
    result = address;
  }
  ::close(fd);
  return result;
}

}  // namespace

rtc::SocketAddress discover_local_ipv4(std::span<const whip::DiscoveryTarget> targets) {
  for (const whip::DiscoveryTarget& target : targets) {
    const std::optional<rtc::SocketAddress> address = outgoing_address_towards(target);
    if (address && usable_outgoing_address(*address)) return *address;
  }
  return rtc::SocketAddress::v4(127, 0, 0, 1, 0);
}

}  // namespace sorvan::session
