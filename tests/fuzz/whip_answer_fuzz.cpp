// The WHIP server's answers to our POST and DELETE: any status, Location and body, through any
// chain of redirects. The rules hold whatever the server says: a bounded number of requests,
// never from https down to http, a result or an error text, valid UTF-8 out.

#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_input.h"
#include "whip/http_exchange.h"
#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace whip = sorvan::whip;

namespace {

constexpr std::string_view kOffer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";

// The server of the current input. The HTTP seam is a free function, so the answers it gives
// come from here.
struct Server {
  sorvan::fuzz::Input* input = nullptr;
  int requests = 0;
  bool saw_plain_http = false;
  whip::HttpVerb verb = whip::HttpVerb::post;
};
Server server;

}  // namespace

namespace sorvan::whip {

std::expected<HttpAnswer, std::string> perform_http_exchange(const HttpRequest& request) {
  ++server.requests;
  server.verb = request.verb;
  server.saw_plain_http = server.saw_plain_http || !request.url.secure;
  SORVAN_FUZZ_CHECK(request.url.path.starts_with('/'));
  if (request.verb == HttpVerb::post) {
    SORVAN_FUZZ_CHECK(request.header_block == kWhipPostHeaders);
    SORVAN_FUZZ_CHECK(request.body == kOffer);
  }
  auto& input = *server.input;
  const uint8_t how = input.byte();
  if (how == 0xFF) return std::unexpected("connection refused");
  HttpAnswer answer;
  // Mostly the statuses WHIP servers give, sometimes any number.
  static constexpr uint32_t kStatuses[] = {201, 200, 307, 308, 301, 404, 500, 204};
  answer.status = how < 0xC0 ? kStatuses[how % 8] : input.u32();
  if (input.byte() & 1) answer.location = std::string(input.text_piece());
  answer.body = std::string(input.text_piece());
  return answer;
}

}  // namespace sorvan::whip

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  server = Server{.input = &input};
  const uint8_t start = input.byte();
  const std::string url = (start & 1) ? "https://live.example:8443/obs/room/whip"
                                      : "http://127.0.0.1:8080/obs/room/whip";

  const auto posted = whip::whip_post(url, kOffer);
  SORVAN_FUZZ_CHECK(server.requests >= 1 && server.requests <= whip::kMaxWhipRedirects + 1);
  if ((start & 1) != 0) SORVAN_FUZZ_CHECK(!server.saw_plain_http);
  if (!posted) {
    SORVAN_FUZZ_CHECK(!posted.error().empty());
    return 0;
  }
  SORVAN_FUZZ_CHECK(posted->status >= 200 && posted->status <= 299);
  SORVAN_FUZZ_CHECK(sorvan::base::sanitize_utf8(posted->body) == posted->body);
  SORVAN_FUZZ_CHECK(posted->redirected_origin.has_value() == (server.requests > 1));
  if (posted->location) {
    const auto& location = *posted->location;
    SORVAN_FUZZ_CHECK(!location.empty());
    SORVAN_FUZZ_CHECK(sorvan::base::trim_unicode_whitespace(location) == location);
    SORVAN_FUZZ_CHECK(sorvan::base::sanitize_utf8(location) == location);
  }

  // Ending the session: the resource is deleted where the answer put it, or nothing is sent.
  const int before = server.requests;
  const auto origin = whip::resource_origin(*posted, whip::url_origin(url));
  const auto deleted = whip::whip_delete(origin, posted->location.value_or(""));
  SORVAN_FUZZ_CHECK(server.requests - before <= 1);
  if (server.requests > before) SORVAN_FUZZ_CHECK(server.verb == whip::HttpVerb::del);
  if (!posted->location) SORVAN_FUZZ_CHECK(server.requests == before && deleted == 0u);
  if (!deleted) SORVAN_FUZZ_CHECK(!deleted.error().empty());
  return 0;
}
