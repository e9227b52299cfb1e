/*
 * Runs a scripted HTTP/1.1 peer for the tests on one background thread. serve() waits for a
 * client, and handle_connection() wraps the accepted socket in a Connection, reads one request,
 * records it, asks the handler for a Reply and plays that out before closing. Connections are
 * served strictly one after another, so a slow one delays those behind it. The eventfd stop_fd_ is
 * shared by the accept loop and the reads of a connection, and the mutex guards the request list,
 * which the tests read from their own thread.
 */
#include "whip/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace sorvan::test {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(int fd, int stop_fd, SSL_CTX* tls) : fd_(fd), stop_fd_(stop_fd) {
    if (tls != nullptr) {
      ssl_ = SSL_new(tls);
      SSL_set_fd(ssl_, fd_);
      if (SSL_accept(ssl_) != 1) failed_ = true;
    }
  }
  ~Connection() {
    // SSL_shutdown must not follow a failed handshake. SSL_free leaves the descriptor open,
    // because SSL_set_fd does not pass on ownership, so close() comes last.
    if (ssl_ != nullptr) {
      if (!failed_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  bool failed() const { return failed_; }

  // Waits for data, the peer closing, or shutdown; false on the latter two.
  bool wait_readable() {
    // Bytes OpenSSL has already decrypted are no longer in the socket, so poll() would not report
    // them and the wait could run to its 20 seconds.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, 20000) <= 0) return false;
    return (fds[1].revents & POLLIN) == 0;
  }
  // Bytes read, 0 at the end of the stream or on error.
  size_t read_some(char* buffer, size_t size) {
    if (!wait_readable()) return 0;
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    const ssize_t n = recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = 0;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Until the client closes or the server stops.
  void wait_for_peer_close() {
    char buffer[4096];
    while (read_some(buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fd_;
  int stop_fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

std::optional<RecordedRequest> read_request(Connection& c) {
  std::string data;
  char buffer[16384];
  size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const size_t n = c.read_some(buffer, sizeof buffer);
    // The limit is checked before the append, so the data can pass 4 MiB (4194304 bytes) by up to
    // one buffer of 16384.
    if (n == 0 || data.size() > (4u << 20)) return std::nullopt;
    data.append(buffer, n);
  }
  RecordedRequest r;
  r.head = data.substr(0, head_end + 4);
  std::string_view head(r.head);
  const auto line_end = head.find("\r\n");
  const auto request_line = head.substr(0, line_end);
  // The target is everything between the first and the last space: "POST /obs/room1/whip HTTP/1.1"
  // has them at 4 and 20, so the target starts at 5 and is 15 long. A line with a single space
  // makes both equal and is rejected.
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  r.method = request_line.substr(0, sp1);
  r.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  r.version = request_line.substr(sp2 + 1);
  size_t content_length = 0;
  // The head ends in an empty line, so each search for CR LF finds one; two bytes left over means
  // only that empty line remains.
  for (auto rest = head.substr(line_end + 2); rest.size() > 2;) {
    const auto end = rest.find("\r\n");
    const auto line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.emplace_back(line.substr(0, colon), value);
    if (lower(line.substr(0, colon)) == "content-length") {
      content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    }
  }
  // The reads may have carried part of the body in along with the head. The loop fetches what
  // Content-Length still asks for; without that header the body is whatever has come already.
  r.body = data.substr(head_end + 4);
  while (r.body.size() < content_length) {
    const size_t n = c.read_some(buffer, sizeof buffer);
    if (n == 0) return std::nullopt;
    r.body.append(buffer, n);
  }
  return r;
}

std::string reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string head_of(const Reply& reply, bool with_length) {
  std::string head =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_for(reply.status) + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (with_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (lower(n) == lower(name)) return v;
  }
  return std::nullopt;
}

HttpTestServer::HttpTestServer(Handler handler, SSL_CTX* tls)
    : handler_(std::move(handler)), tls_(tls) {
  // TLS writes to a client that already hung up must fail, not kill the test process.
  signal(SIGPIPE, SIG_IGN);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 16) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();  // a test server that cannot listen on loopback makes every test meaningless
  }
  port_ = ntohs(addr.sin_port);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  // Started last, because serve() uses listen_fd_ and stop_fd_ at once. The socket already
  // listens, so a client may connect before the thread runs.
  thread_ = std::thread([this] { serve(); });
}

HttpTestServer::~HttpTestServer() {
  // The eventfd is never read back, so one write keeps it readable for both the accept loop and a
  // connection waiting for data. The descriptors are closed only after join(), when the thread can
  // no longer use them.
  const uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  thread_.join();
  close(listen_fd_);
  close(stop_fd_);
}

std::string HttpTestServer::origin() const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A client that stops reading without closing must not hold the server thread forever.
    const timeval limit{20, 0};
    // Both limits are set before handle_connection(), because the TLS handshake in Connection's
    // constructor already blocks on this socket.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    handle_connection(fd);
  }
}

void HttpTestServer::handle_connection(int fd) {
  Connection c(fd, stop_fd_, tls_);
  if (c.failed()) return;
  auto request = read_request(c);
  if (!request) return;
  {
    // Recorded before the reply goes out, so a client that has its answer finds the request in
    // requests(). The lock is released before the handler runs.
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
  }
  const Reply reply = handler_(*request);
  switch (reply.kind) {
    case Reply::Kind::normal:
      if (c.write_all(head_of(reply, true))) c.write_all(reply.body);
      break;
    case Reply::Kind::never_answer:
      c.wait_for_peer_close();
      break;
    case Reply::Kind::endless_body: {
      if (!c.write_all(head_of(reply, false))) break;
      const std::string chunk(64 * 1024, 'x');
      // Ends only when a write fails: the client has closed, or has taken nothing for the 20
      // seconds of the send timeout.
      while (c.write_all(chunk)) {
      }
      break;
    }
    case Reply::Kind::raw:
      c.write_all(reply.raw);
      break;
  }
}

}  // namespace sorvan::test
