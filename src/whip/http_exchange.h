#pragma once

// One synchronous HTTP request and its answer: the seam between the WHIP rules and the
// platform's HTTP client.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace sorvan::whip {

enum class HttpVerb { post, del };

struct HttpRequest {
  HttpVerb verb = HttpVerb::post;
  ParsedUrl url;
  std::string_view header_block;  // lines each ended by CR LF
  std::string_view body;          // POST only
  HttpTimeouts timeouts{};
  std::string_view ca_file;
};

struct HttpAnswer {
  uint32_t status = 0;                  // DELETE: 0 when it could not be read
  std::optional<std::string> location;  // raw value of the first Location header
  std::vector<std::string> links;       // raw values of every Link header, in order
  std::string body;                     // raw bytes; POST only, at most kMaxHttpAnswerBytes
};

// Errors are complete texts naming the failed step in the platform's words.
std::expected<HttpAnswer, std::string> perform_http_exchange(const HttpRequest& request);

}  // namespace sorvan::whip
