#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/socket_address.h"

namespace sorvan::rtc::interop {

// One IPv4 UDP socket bound to a loopback port, for the interop driver only.
class UdpSocket {
 public:
  static std::expected<UdpSocket, std::string> bind_loopback();
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_), local_(other.local_) { other.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&&) = delete;
  ~UdpSocket();

  const SocketAddress& local() const { return local_; }
  std::expected<void, std::string> send(const SocketAddress& to, std::span<const uint8_t> bytes);
  struct Datagram {
    SocketAddress source;
    std::vector<uint8_t> bytes;
  };
  std::optional<Datagram> receive();
  // Waits until the socket or stdin is readable, or the wait is over. True when stdin is.
  bool wait(std::chrono::milliseconds wait, bool watch_stdin);

 private:
  UdpSocket(int fd, SocketAddress local) : fd_(fd), local_(local) {}
  int fd_ = -1;
  SocketAddress local_;
};

}  // namespace sorvan::rtc::interop
