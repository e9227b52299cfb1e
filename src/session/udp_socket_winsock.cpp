/*
 * Implements the session's UDP socket with Winsock. open_session_socket takes one Winsock start,
 * then creates, binds and configures the socket; the UdpSocket it returns owns both the socket and
 * that start, and close_socket gives them back together. Moves pass the pair on by leaving
 * kNoSocket in the source. Errors come from WSAGetLastError rather than errno, and receive maps
 * them to the same two failures that callers see on other systems.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>

#include <fmt/core.h>

#include <cstring>
#include <utility>

#include "session/udp_socket.h"
#include "session/winsock_win32.h"

// mstcpip.h of MinGW-w64 10 lacks it; the value is Winsock's vendor control 12.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace sorvan::session {

namespace {

// Swaps the port to network order; the address bytes are already in that order and are only
// copied.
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

// kNoSocket, which is -1, converts to INVALID_SOCKET.
SOCKET sock(SocketHandle handle) {
  return static_cast<SOCKET>(handle);
}

// Winsock stays started for as long as any session socket is open: each socket holds one
// start and gives it back when it closes.
void close_socket(SocketHandle handle) {
  // An empty handle holds no Winsock start, so calling WSACleanup for it would take away one that
  // belongs to another socket.
  if (handle == kNoSocket) return;
  // The socket goes first: if this is the last start, Winsock is shut down by the cleanup and
  // closesocket would no longer work.
  closesocket(sock(handle));
  WSACleanup();
}

int socket_option(SocketHandle handle, int name) {
  int value = 0;
  int length = sizeof value;
  if (getsockopt(sock(handle), SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length) != 0)
    return -1;
  return value;
}

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::open_session_socket(
    const rtc::SocketAddress& local) {
  WSADATA data{};
  // WSAStartup returns its error directly, as WSAGetLastError cannot be relied on before Winsock
  // runs. A failed start is not counted and needs no cleanup.
  if (const int err = WSAStartup(MAKEWORD(2, 2), &data); err != 0) {
    return std::unexpected(fmt::format("Failed to bind UDP socket on {}: {}", local.ip_string(),
                                       winsock_error_text(err)));
  }
  // Overlapped, as socket() makes them: SO_RCVTIMEO works only on such sockets.
  const SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  // There is no socket to close yet, so only the start is given back. Later failures use
  // close_socket, which does both.
  if (s == INVALID_SOCKET) {
    const int err = WSAGetLastError();
    WSACleanup();
    return std::unexpected(fmt::format("Failed to bind UDP socket on {}: {}", local.ip_string(),
                                       winsock_error_text(err)));
  }
  const auto handle = static_cast<SocketHandle>(s);
  rtc::SocketAddress any_port = local;
  any_port.port = 0;
  const sockaddr_in bind_address = to_sockaddr(any_port);
  if (bind(s, reinterpret_cast<const sockaddr*>(&bind_address), sizeof bind_address) != 0) {
    // Read before close_socket, whose own calls may replace the last error.
    const int err = WSAGetLastError();
    close_socket(handle);
    return std::unexpected(fmt::format("Failed to bind UDP socket on {}: {}", local.ip_string(),
                                       winsock_error_text(err)));
  }
  // An ICMP port-unreachable for an earlier datagram would otherwise fail the next receive
  // with WSAECONNRESET.
  BOOL report_reset = FALSE;
  // WSAIoctl requires this pointer when no OVERLAPPED structure is passed, although the count is
  // not used.
  DWORD returned = 0;
  (void)WSAIoctl(s, SIO_UDP_CONNRESET, &report_reset, sizeof report_reset, nullptr, 0, &returned,
                 nullptr, nullptr);
  // A refused size does not stop the opening; send_buffer_bytes and receive_buffer_bytes show what
  // was granted.
  const int buffer = kSessionSocketBufferBytes;
  (void)setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  (void)setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  // The bind asked for port 0, so the real port has to be read back.
  sockaddr_in bound{};
  int length = sizeof bound;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int err = WSAGetLastError();
    close_socket(handle);
    return std::unexpected(fmt::format("Failed to get local_addr: {}", winsock_error_text(err)));
  }
  // From here the UdpSocket is responsible for the socket and its Winsock start.
  return UdpSocket(handle, from_sockaddr(bound));
}

// The Winsock start travels with the handle, so the number of starts stays equal to the number of
// open sockets.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoSocket)), local_(other.local_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // Gives back this object's socket and start; the one held by `other` keeps Winsock running
    // meanwhile. An already empty handle is skipped.
    close_socket(handle_);
    handle_ = std::exchange(other.handle_, kNoSocket);
    local_ = other.local_;
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  close_socket(handle_);
}

bool UdpSocket::send_to(const rtc::SocketAddress& destination,
                        std::span<const uint8_t> bytes) const {
  const sockaddr_in to = to_sockaddr(destination);
  // An error returns SOCKET_ERROR, which is -1 and never equals the size of a datagram, so it
  // comes out as false.
  return sendto(sock(handle_), reinterpret_cast<const char*>(bytes.data()),
                static_cast<int>(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof to) == static_cast<int>(bytes.size());
}

std::expected<ReceivedDatagram, ReceiveFailure> UdpSocket::receive(
    std::span<uint8_t> buffer) const {
  for (;;) {
    // Set afresh on each round, because recvfrom uses the length as input and overwrites it.
    sockaddr_in from{};
    int length = sizeof from;
    const int n =
        recvfrom(sock(handle_), reinterpret_cast<char*>(buffer.data()),
                 static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n >= 0) return ReceivedDatagram{static_cast<size_t>(n), from_sockaddr(from)};
    const int err = WSAGetLastError();
    // A datagram larger than the buffer is cut to it, as on other systems.
    if (err == WSAEMSGSIZE) return ReceivedDatagram{buffer.size(), from_sockaddr(from)};
    // Resets are skipped here as well, since the request to turn them off may have been refused.
    // They concern an earlier send, not the socket's ability to receive.
    if (err == WSAEINTR || err == WSAECONNRESET) continue;
    // The first is an empty non-blocking socket, the second an expired SO_RCVTIMEO; both count as
    // nothing waiting.
    if (err == WSAEWOULDBLOCK || err == WSAETIMEDOUT)
      return std::unexpected(ReceiveFailure::nothing_waiting);
    return std::unexpected(ReceiveFailure::failed);
  }
}

void UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) const {
  // Winsock takes this option as whole milliseconds in a DWORD, not as a timeval: 1500 ms is
  // passed as 1500, and 0 means no time-out.
  const DWORD ms = static_cast<DWORD>(timeout.count());
  (void)setsockopt(sock(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms);
}

void UdpSocket::set_non_blocking() const {
  u_long on = 1;
  (void)ioctlsocket(sock(handle_), FIONBIO, &on);
}

// Gives -1 when Winsock cannot report the size.
int UdpSocket::send_buffer_bytes() const {
  return socket_option(handle_, SO_SNDBUF);
}
int UdpSocket::receive_buffer_bytes() const {
  return socket_option(handle_, SO_RCVBUF);
}

}  // namespace sorvan::session
