/*
 * Opens the TCP connection under both kinds of stream and implements the plain one.
 * TurnStream::connect turns the time-out into one deadline, which connect_tcp and then start_tls
 * share. The socket is non-blocking from its creation, so waiting happens in wait_for during
 * set-up; later reads and writes by TcpStream return at once, and QueuedStream keeps what the
 * socket did not take.
 */
#include "session/turn_stream_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/platform_error.h"

namespace sorvan::session {
namespace turn_streams {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

bool wait_for(int fd, Readiness readiness, base::Instant deadline) {
  const short events = readiness == Readiness::readable ? POLLIN : POLLOUT;
  for (;;) {
    // Computed anew on each round, so signals that interrupt poll do not extend the wait. The cast
    // drops fractions: with 0.9 ms left the count is 0 and the wait is over.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::monotonic_now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // poll also reports errors and hang-ups this way, so true means "try the socket", not "it
    // works".
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace turn_streams

namespace {

using turn_streams::Fd;
using turn_streams::QueuedStream;

std::string errno_text(int err) {
  return base::PlatformError::from_errno(err).diagnostic();
}

class TcpStream final : public QueuedStream {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  StreamRead receive(std::span<uint8_t> buffer, size_t& read) override {
    read = 0;
    if (failed()) return StreamRead::closed;
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n > 0) {
        read = static_cast<size_t>(n);
        return StreamRead::data;
      }
      // For a non-empty buffer, 0 bytes from a stream socket means the peer has ended its side.
      if (n == 0) {
        fail("the TURN server closed the connection");
        return StreamRead::closed;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return StreamRead::nothing_waiting;
      fail(fmt::format("reading from the TURN server failed: {}", errno_text(errno)));
      return StreamRead::closed;
    }
  }

 protected:
  long write_some(std::span<const uint8_t> bytes) override {
    for (;;) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which by default ends the process; with it the call fails with EPIPE.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<long>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      fail(fmt::format("writing to the TURN server failed: {}", errno_text(errno)));
      return -1;
    }
  }

 private:
  Fd fd_;
};

// On success the caller owns the returned descriptor; the error paths close it here.
std::expected<int, std::string> connect_tcp(const rtc::SocketAddress& server,
                                            base::Instant deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(fmt::format("socket failed: {}", errno_text(errno)));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(server.port);
  std::memcpy(&to.sin_addr, server.ip.data(), 4);
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A non-blocking connect normally reports EINPROGRESS and finishes in the background.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(
        fmt::format("connecting to {} failed: {}", server.to_string(), errno_text(err)));
  }
  if (!turn_streams::wait_for(fd, turn_streams::Readiness::writable, deadline)) {
    ::close(fd);
    return std::unexpected(fmt::format("connecting to {} timed out", server.to_string()));
  }
  // The socket turns writable when the attempt fails, too; SO_ERROR tells the two outcomes apart.
  int err = 0;
  socklen_t length = sizeof err;
  (void)::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
  if (err != 0) {
    ::close(fd);
    return std::unexpected(
        fmt::format("connecting to {} failed: {}", server.to_string(), errno_text(err)));
  }
  return fd;
}

}  // namespace

std::expected<std::unique_ptr<TurnStream>, std::string> TurnStream::connect(
    const rtc::SocketAddress& server, bool tls, const std::string& host,
    std::chrono::milliseconds timeout) {
  // One deadline for both stages: of a 5 s time-out, a TCP connect that takes 2 s leaves 3 s for
  // the TLS handshake.
  const base::Instant deadline = base::monotonic_now() + timeout;
  auto fd = connect_tcp(server, deadline);
  if (!fd) return std::unexpected(fd.error());
  if (!tls) return std::unique_ptr<TurnStream>(std::make_unique<TcpStream>(*fd));
  // start_tls owns the descriptor from the call on, even when it fails, so it must not be closed
  // here.
  return turn_streams::start_tls(*fd, host, deadline);
}

}  // namespace sorvan::session
