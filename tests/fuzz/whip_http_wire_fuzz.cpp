// Raw HTTP answers on the wire: a loopback server answers every request with the input's bytes,
// and the real HTTP client (curl with our header and body readers) reads them. Any bytes give an
// answer or an error text within the time limits; the answer keeps its bounds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_input.h"
#include "whip/http_exchange.h"

namespace whip = sorvan::whip;

namespace {

// Reads one request (headers and the body its Content-Length announces), writes the current
// answer and closes. One connection at a time: the client waits for each exchange.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    SORVAN_FUZZ_CHECK(listener_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SORVAN_FUZZ_CHECK(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    SORVAN_FUZZ_CHECK(listen(listener_, 16) == 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  uint16_t port() const { return port_; }

  void set_answer(std::string answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  void serve() {
    while (true) {
      const int client = accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const timeval limit{0, 200'000};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      read_request(client);
      std::string answer;
      {
        const std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Closing with unread input would reset the connection and lose the answer.
      shutdown(client, SHUT_WR);
      char sink[4096];
      while (recv(client, sink, sizeof sink, 0) > 0) {
      }
      close(client);
    }
  }

  static void read_request(int client) {
    std::string request;
    char buffer[4096];
    size_t headers_end = std::string::npos;
    while (headers_end == std::string::npos && request.size() < 65536) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
      headers_end = request.find("\r\n\r\n");
    }
    if (headers_end == std::string::npos) return;
    size_t body = 0;
    const auto at = request.find("Content-Length: ");
    if (at != std::string::npos && at < headers_end) body = std::stoul(request.substr(at + 16));
    while (request.size() < headers_end + 4 + body) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

constexpr std::string_view kOffer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer server;
  sorvan::fuzz::Input input({data, size});
  const bool post = (input.byte() & 1) == 0;
  server.set_answer(std::string(sorvan::fuzz::as_text(input.rest())));

  using std::chrono::milliseconds;
  const whip::HttpRequest request{
      .verb = post ? whip::HttpVerb::post : whip::HttpVerb::del,
      .url = {.host = "127.0.0.1",
              .port = server.port(),
              .path = "/obs/room/whip",
              .secure = false},
      .header_block = post ? whip::kWhipPostHeaders : std::string_view(),
      .body = post ? kOffer : std::string_view(),
      .timeouts = {milliseconds(500), milliseconds(500), milliseconds(1000), milliseconds(1000)},
      .ca_file = {}};
  const auto answer = whip::perform_http_exchange(request);
  if (!answer) {
    SORVAN_FUZZ_CHECK(!answer.error().empty());
    return 0;
  }
  SORVAN_FUZZ_CHECK(answer->body.size() <= whip::kMaxHttpAnswerBytes);
  if (!post) SORVAN_FUZZ_CHECK(answer->body.empty());
  if (post) SORVAN_FUZZ_CHECK(answer->status > 0);
  if (answer->location) {
    SORVAN_FUZZ_CHECK(!answer->location->ends_with('\n') && !answer->location->ends_with('\r'));
  }
  return 0;
}
