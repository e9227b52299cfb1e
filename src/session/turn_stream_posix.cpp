#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/clock.h"
#include "base/platform_error.h"
#include "session/turn_stream.h"

namespace sorvan::session {
namespace {

// More than this waiting to be written: the link cannot carry the stream; drop messages.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

std::string errno_text(int err) {
  return base::PlatformError::from_errno(err).diagnostic();
}

std::string ssl_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

bool wait_for(int fd, short events, base::Instant deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::monotonic_now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Shared by both kinds: a queue of whole messages with an offset into the first.
class QueuedStream : public TurnStream {
 public:
  void send(std::span<const uint8_t> message) override {
    if (failed_) return;
    if (queued_bytes_ + message.size() > kMaxQueuedBytes) return;
    queue_.emplace_back(message.begin(), message.end());
    queued_bytes_ += message.size();
    flush();
  }
  void flush() override {
    while (!failed_ && !queue_.empty()) {
      const std::vector<uint8_t>& front = queue_.front();
      const std::span<const uint8_t> rest(front.data() + offset_, front.size() - offset_);
      const long wrote = write_some(rest);
      if (wrote <= 0) return;
      offset_ += static_cast<size_t>(wrote);
      if (offset_ == front.size()) {
        queued_bytes_ -= front.size();
        queue_.pop_front();
        offset_ = 0;
      }
    }
  }
  bool failed() const override { return failed_; }
  const std::string& failure() const override { return failure_; }

 protected:
  // Bytes written, 0 when the socket takes nothing now, -1 after a failure (fail() called).
  virtual long write_some(std::span<const uint8_t> bytes) = 0;
  void fail(std::string why) {
    if (failed_) return;
    failed_ = true;
    failure_ = std::move(why);
  }

 private:
  std::deque<std::vector<uint8_t>> queue_;
  size_t offset_ = 0;
  size_t queued_bytes_ = 0;
  bool failed_ = false;
  std::string failure_;
};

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

class TlsStream final : public QueuedStream {
 public:
  TlsStream(int fd, std::unique_ptr<SSL_CTX, SslCtxFree> ctx, std::unique_ptr<SSL, SslFree> ssl)
      : fd_(fd), ctx_(std::move(ctx)), ssl_(std::move(ssl)) {}
  StreamRead receive(std::span<uint8_t> buffer, size_t& read) override {
    read = 0;
    if (failed()) return StreamRead::closed;
    const int n = SSL_read(ssl_.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (n > 0) {
      read = static_cast<size_t>(n);
      return StreamRead::data;
    }
    const int error = SSL_get_error(ssl_.get(), n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      return StreamRead::nothing_waiting;
    }
    fail(error == SSL_ERROR_ZERO_RETURN ? std::string("the TURN server closed the TLS session")
                                        : fmt::format("TLS read failed: {}", ssl_error_text()));
    return StreamRead::closed;
  }

 protected:
  long write_some(std::span<const uint8_t> bytes) override {
    const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (n > 0) return n;
    const int error = SSL_get_error(ssl_.get(), n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
    fail(fmt::format("TLS write failed: {}", ssl_error_text()));
    return -1;
  }

 private:
  Fd fd_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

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
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
      errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(
        fmt::format("connecting to {} failed: {}", server.to_string(), errno_text(err)));
  }
  if (!wait_for(fd, POLLOUT, deadline)) {
    ::close(fd);
    return std::unexpected(fmt::format("connecting to {} timed out", server.to_string()));
  }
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
  const base::Instant deadline = base::monotonic_now() + timeout;
  auto fd = connect_tcp(server, deadline);
  if (!fd) return std::unexpected(fd.error());
  if (!tls) return std::unique_ptr<TurnStream>(std::make_unique<TcpStream>(*fd));

  Fd guard(*fd);
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(fmt::format("TLS set-up failed: {}", ssl_error_text()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return std::unexpected(fmt::format("TLS trust store: {}", ssl_error_text()));
  }
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return std::unexpected(fmt::format("TLS set-up failed: {}", ssl_error_text()));
  in_addr ip{};
  const bool is_ip = ::inet_pton(AF_INET, host.c_str(), &ip) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // The certificate must name the server as the user wrote it: an address or a host name.
  const int named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) return std::unexpected(std::string("TLS set-up failed: bad server name"));
  if (!is_ip) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  SSL_set_fd(ssl.get(), guard.get());
  for (;;) {
    const int r = SSL_connect(ssl.get());
    if (r == 1) break;
    const int error = SSL_get_error(ssl.get(), r);
    const bool more = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    if (!more) {
      const long verify = SSL_get_verify_result(ssl.get());
      if (verify != X509_V_OK) {
        return std::unexpected(fmt::format("the TURN server's certificate is refused: {}",
                                           X509_verify_cert_error_string(verify)));
      }
      return std::unexpected(fmt::format("TLS handshake failed: {}", ssl_error_text()));
    }
    if (!wait_for(guard.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
      return std::unexpected(std::string("TLS handshake timed out"));
    }
  }
  // The stream owns the descriptor from here.
  const int owned = guard.release();
  return std::unique_ptr<TurnStream>(
      std::make_unique<TlsStream>(owned, std::move(ctx), std::move(ssl)));
}

}  // namespace sorvan::session
