#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "rtc/socket_address.h"

namespace sorvan::session {

inline constexpr int kSessionSocketBufferBytes = 4 * 1024 * 1024;

// The system's handle of a socket, wide enough for every platform's kind of handle.
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

struct ReceivedDatagram {
  size_t size = 0;
  rtc::SocketAddress source;
};

enum class ReceiveFailure {
  nothing_waiting,  // a non-blocking read found no datagram, or a receive time-out passed
  failed,
};

// The session's one UDP socket over IPv4. Closed when the value ends.
class UdpSocket {
 public:
  // Binds to `local` (port 0: the system picks), asks for 4 MiB send and receive buffers and
  // reads back the bound address. Errors: "Failed to bind UDP socket on {}: {}",
  // "Failed to get local_addr: {}".
  static std::expected<UdpSocket, std::string> open_session_socket(const rtc::SocketAddress& local);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  const rtc::SocketAddress& local_address() const { return local_; }

  // Best effort: false when the system refused the datagram.
  bool send_to(const rtc::SocketAddress& destination, std::span<const uint8_t> bytes) const;
  std::expected<ReceivedDatagram, ReceiveFailure> receive(std::span<uint8_t> buffer) const;

  // Failures of these two are of no consequence to the session and are not reported.
  void set_receive_timeout(std::chrono::milliseconds timeout) const;
  void set_non_blocking() const;

  // The sizes the system granted (some systems report twice the size asked for).
  int send_buffer_bytes() const;
  int receive_buffer_bytes() const;

 private:
  UdpSocket(SocketHandle handle, rtc::SocketAddress local) : handle_(handle), local_(local) {}
  SocketHandle handle_ = kNoSocket;
  rtc::SocketAddress local_;
};

}  // namespace sorvan::session
