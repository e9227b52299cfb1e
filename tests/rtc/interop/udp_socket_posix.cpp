/*
 * Sends and receives whole datagrams on a non-blocking IPv4 loopback socket. The kernel picks the
 * port at bind, and the address read back is kept so a caller can announce it. wait() is where a
 * caller blocks; receive() then hands out one datagram a call, and an empty result ends the drain.
 * A move leaves -1 in the old object, so the descriptor is closed once.
 */
#include "rtc/interop/udp_socket_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sorvan::rtc::interop {
namespace {

SocketAddress from_sockaddr(const sockaddr_in& a) {
  SocketAddress out;
  std::memcpy(out.ip.data(), &a.sin_addr, 4);
  out.port = ntohs(a.sin_port);
  return out;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::bind_loopback() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  // The port is still zero, which asks for a free one; getsockname then writes the chosen port
  // into a, and from_sockaddr reads it below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    // The text is taken before close, which may change errno.
    const std::string error = std::strerror(errno);
    ::close(fd);
    return std::unexpected(fmt::format("bind: {}", error));
  }
  const int size = 1 << 21;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  return UdpSocket(fd, from_sockaddr(a));
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> UdpSocket::send(const SocketAddress& to,
                                                 std::span<const uint8_t> bytes) {
  if (to.is_v6) return std::unexpected("IPv6 destination on an IPv4 socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  std::memcpy(&a.sin_addr, to.ip.data(), 4);
  a.sin_port = htons(to.port);
  if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    return std::unexpected(fmt::format("sendto {}: {}", to.to_string(), std::strerror(errno)));
  }
  return {};
}

std::optional<UdpSocket::Datagram> UdpSocket::receive() {
  // Larger than any UDP payload over IPv4, so recvfrom never cuts a datagram short.
  std::vector<uint8_t> buffer(65536);
  sockaddr_in a{};
  socklen_t length = sizeof a;
  const ssize_t n =
      ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&a), &length);
  // An empty queue and a real error look the same to the caller; a datagram of zero length gives n
  // == 0 and is returned.
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(n));
  return Datagram{from_sockaddr(a), std::move(buffer)};
}

bool UdpSocket::wait(std::chrono::milliseconds wait, bool watch_stdin) {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  // poll takes a negative timeout as no limit, so a deadline already past becomes 0.
  const int count =
      ::poll(fds, watch_stdin ? 2 : 1, static_cast<int>(std::max<int64_t>(0, wait.count())));
  // POLLHUP counts too, so a closed pipe on stdin also reports true.
  return count > 0 && watch_stdin && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
}

}  // namespace sorvan::rtc::interop
