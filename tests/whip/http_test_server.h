#pragma once

// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that records every request
// and answers as the test's handler says, optionally over TLS.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sorvan::test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, as sent
  std::string head;                                          // request line and headers, raw
  std::string body;

  // Value of the first header with this name (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  enum class Kind {
    normal,        // status line, headers, Content-Length, body; then close
    never_answer,  // read the request, then say nothing until the client goes away
    endless_body,  // headers without a length, then body bytes until the client goes away
    raw,           // exactly `raw`, then close
  };
  Kind kind = Kind::normal;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string raw;
};

using SslCtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // With a TLS context the server speaks https.
  explicit HttpTestServer(Handler handler, SSL_CTX* tls = nullptr);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle_connection(int fd);

  Handler handler_;
  SSL_CTX* tls_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd: wakes the server thread at shutdown
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace sorvan::test
