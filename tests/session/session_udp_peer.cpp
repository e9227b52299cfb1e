/*
 * Answers UDP datagrams on loopback from a background thread, so a test can talk to a scripted
 * counterpart. The constructor binds the socket and starts the thread. From then on serve()
 * records each datagram and sends back whatever the callback returns, while received() copies the
 * record out under the same mutex.
 */
#include "session_udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace sorvan::session::testing {

ScriptedUdpPeer::ScriptedUdpPeer(std::function<std::vector<Bytes>(const Bytes&)> reply)
    : reply_(std::move(reply)) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still zero, so bind() picks a free one and getsockname() reads it
  // back.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot open the scripted UDP peer");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve() uses fd_ at once.
  thread_ = std::thread([this] { serve(); });
}

ScriptedUdpPeer::~ScriptedUdpPeer() {
  stop_ = true;
  // serve() notices stop_ after at most one 20 ms poll when idle; closing fd_ before this join
  // would pull the descriptor from under it.
  thread_.join();
  ::close(fd_);
}

std::vector<Bytes> ScriptedUdpPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void ScriptedUdpPeer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    Bytes buffer(2048);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    buffer.resize(static_cast<size_t>(n));
    {
      std::lock_guard lock(mutex_);
      // Recorded before the reply goes out, so a test that has its answer finds the request in
      // received().
      received_.push_back(buffer);
    }
    for (const Bytes& out : reply_(buffer)) {
      ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }
}

}  // namespace sorvan::session::testing
