/*
 * Implements the session's UDP socket with POSIX calls. open_session_socket creates, binds and
 * sizes the socket, and the resulting UdpSocket is the sole owner of the descriptor: moves hand it
 * over and leave kNoSocket behind, which the destructor skips. Addresses cross between
 * rtc::SocketAddress and sockaddr_in in the two conversion helpers. Sending and receiving keep no
 * state between calls, and whether receive blocks depends on the options set on the socket.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/core.h>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/platform_error.h"
#include "session/udp_socket.h"

namespace sorvan::session {

namespace {

// The port is held in host order and swapped here; the four address bytes are already in network
// order and are copied as they are.
sockaddr_in to_sockaddr(const rtc::SocketAddress& endpoint) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(endpoint.port);
  std::memcpy(&out.sin_addr, endpoint.ip.data(), 4);
  return out;
}

rtc::SocketAddress from_sockaddr(const sockaddr_in& in) {
  rtc::SocketAddress out;
  std::memcpy(out.ip.data(), &in.sin_addr, 4);
  out.port = ntohs(in.sin_port);
  return out;
}

std::string socket_error_text(int err) {
  return base::PlatformError::from_errno(err).diagnostic();
}

int fd(SocketHandle handle) {
  return static_cast<int>(handle);
}

// Returns -1 when the option cannot be read.
int socket_option(int fd, int name) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, name, &value, &length) != 0) return -1;
  return value;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::open_session_socket(
    const rtc::SocketAddress& local) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return std::unexpected(fmt::format("Failed to bind UDP socket on {}: {}", local.ip_string(),
                                       socket_error_text(errno)));
  }
  // The system picks the port.
  rtc::SocketAddress any_port = local;
  any_port.port = 0;
  const sockaddr_in bind_address = to_sockaddr(any_port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind_address), sizeof bind_address) != 0) {
    // Kept before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to bind UDP socket on {}: {}", local.ip_string(),
                                       socket_error_text(err)));
  }
  const int buffer = kSessionSocketBufferBytes;
  // Linux caps SO_SNDBUF/SO_RCVBUF at net.core.[wr]mem_max; the FORCE forms pass that cap
  // when the process may (CAP_NET_ADMIN), the plain forms are the fallback.
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  }
  // Each direction falls back by itself, so one may get the forced size and the other the capped
  // one.
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  // Bound with port 0, the socket has a port only the system knows; getsockname fetches it for
  // local_address().
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to get local_addr: {}", socket_error_text(err)));
  }
  // The UdpSocket owns the descriptor from here; until this point each failure path has to close
  // it.
  return UdpSocket(fd, from_sockaddr(bound));
}

// The source keeps its address but loses its handle, so its destructor closes nothing.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoSocket)), local_(other.local_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this check, assigning a socket to itself would close the descriptor it goes on using.
  if (this != &other) {
    if (handle_ != kNoSocket) ::close(fd(handle_));
    handle_ = std::exchange(other.handle_, kNoSocket);
    local_ = other.local_;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (handle_ != kNoSocket) ::close(fd(handle_));
}

bool UdpSocket::send_to(const rtc::SocketAddress& destination,
                        std::span<const uint8_t> bytes) const {
  const sockaddr_in to = to_sockaddr(destination);
  // A datagram is taken whole or not at all. There is no retry: a full send buffer on a
  // non-blocking socket gives false, and the datagram is lost.
  return ::sendto(fd(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(bytes.size());
}

std::expected<ReceivedDatagram, ReceiveFailure> UdpSocket::receive(
    std::span<uint8_t> buffer) const {
  sockaddr_in from{};
  socklen_t length = sizeof from;
  for (;;) {
    const ssize_t n = ::recvfrom(fd(handle_), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    // Zero bytes is a valid empty datagram, not an end of stream. A datagram longer than the
    // buffer is cut to it and the rest is lost.
    if (n >= 0) return ReceivedDatagram{static_cast<size_t>(n), from_sockaddr(from)};
    if (errno == EINTR) continue;
    // An expired SO_RCVTIMEO gives the same error as an empty non-blocking socket, so callers
    // cannot tell the two apart.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return std::unexpected(ReceiveFailure::nothing_waiting);
    return std::unexpected(ReceiveFailure::failed);
  }
}

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A time-out of
// zero means waiting without limit.
void UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(fd(handle_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void UdpSocket::set_non_blocking() const {
  int on = 1;
  (void)::ioctl(fd(handle_), FIONBIO, &on);
}

// Linux reports twice the size it was asked for, so a full grant of 4194304 bytes reads back as
// 8388608.
int UdpSocket::send_buffer_bytes() const {
  return socket_option(fd(handle_), SO_SNDBUF);
}
int UdpSocket::receive_buffer_bytes() const {
  return socket_option(fd(handle_), SO_RCVBUF);
}

}  // namespace sorvan::session
