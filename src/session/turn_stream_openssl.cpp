/*
 * Runs TLS over a TCP socket that is already connected and non-blocking. start_tls sets up the
 * context and the name check, then alternates SSL_connect with wait_for until the handshake ends
 * or the deadline passes, and moves descriptor, context and session into a TlsStream. From then on
 * the send and flush of QueuedStream reach the socket through write_some, while receive reads from
 * it. Both treat OpenSSL's want-read and want-write as "nothing now" and other errors as final
 * through fail().
 */
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "rtc/socket_address.h"
#include "session/turn_stream_posix.h"

namespace sorvan::session::turn_streams {
namespace {

std::string ssl_error_text() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "TLS failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  // SSL_get_error also looks at this thread's error queue, so entries left behind could make a
  // later would-block result look like a failure.
  ERR_clear_error();
  return text;
}

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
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
    // A read can also want to write, since TLS has protocol messages of its own; either way the
    // caller just tries again later.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      return StreamRead::nothing_waiting;
    }
    fail(error == SSL_ERROR_ZERO_RETURN ? std::string("the TURN server closed the TLS session")
                                        : fmt::format("TLS read failed: {}", ssl_error_text()));
    return StreamRead::closed;
  }

 protected:
  // After a 0 the queue keeps its front and offset, so the next flush passes the same bytes again,
  // as SSL_write demands of a retry.
  long write_some(std::span<const uint8_t> bytes) override {
    const int n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
    if (n > 0) return n;
    const int error = SSL_get_error(ssl_.get(), n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return 0;
    fail(fmt::format("TLS write failed: {}", ssl_error_text()));
    return -1;
  }

 private:
  // Declared first so that it is destroyed last: the session is freed while its descriptor is
  // still open. SSL_set_fd does not make the session close the socket; this member does.
  Fd fd_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

}  // namespace

std::expected<std::unique_ptr<TurnStream>, std::string> start_tls(int fd, const std::string& host,
                                                                  base::Instant deadline) {
  // Takes the descriptor before anything can fail, so each early return below closes it.
  Fd guard(fd);
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return std::unexpected(fmt::format("TLS set-up failed: {}", ssl_error_text()));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return std::unexpected(fmt::format("TLS trust store: {}", ssl_error_text()));
  }
  // Partial writes let SSL_write report progress after a record, which flush adds to its offset.
  // The moving-buffer mode lifts the check that a retry uses the same pointer, not the need for
  // the same bytes.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl) return std::unexpected(fmt::format("TLS set-up failed: {}", ssl_error_text()));
  const bool is_ip = rtc::SocketAddress::from_ip(host, 0).has_value();
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // The certificate must name the server as the user wrote it: an address or a host name.
  const int named = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (named != 1) return std::unexpected(std::string("TLS set-up failed: bad server name"));
  // Server name indication carries DNS names only, so an IP literal is not sent.
  if (!is_ip) SSL_set_tlsext_host_name(ssl.get(), host.c_str());
  SSL_set_fd(ssl.get(), guard.get());
  for (;;) {
    const int r = SSL_connect(ssl.get());
    if (r == 1) break;
    const int error = SSL_get_error(ssl.get(), r);
    const bool more = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    if (!more) {
      // A refused certificate also surfaces as a failed handshake; asking for the verify result
      // first gives the specific reason.
      const long verify = SSL_get_verify_result(ssl.get());
      if (verify != X509_V_OK) {
        return std::unexpected(fmt::format("the TURN server's certificate is refused: {}",
                                           X509_verify_cert_error_string(verify)));
      }
      return std::unexpected(fmt::format("TLS handshake failed: {}", ssl_error_text()));
    }
    // Waits for the direction SSL_connect is blocked on; the other one could be ready at once and
    // spin, or never come.
    if (!wait_for(guard.get(),
                  error == SSL_ERROR_WANT_READ ? Readiness::readable : Readiness::writable,
                  deadline)) {
      return std::unexpected(std::string("TLS handshake timed out"));
    }
  }
  // The stream owns the descriptor from here.
  const int owned = guard.release();
  return std::unique_ptr<TurnStream>(
      std::make_unique<TlsStream>(owned, std::move(ctx), std::move(ssl)));
}

}  // namespace sorvan::session::turn_streams
