#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::whip {

inline constexpr std::string_view kWhipUserAgent = "SorvanNative/0.2";
// Exactly these two lines, each ended by CR LF.
inline constexpr std::string_view kWhipPostHeaders =
    "Content-Type: application/sdp\r\nAccept: application/sdp\r\n";
static_assert(kWhipPostHeaders.size() == 56);

struct HttpTimeouts {
  std::chrono::milliseconds resolve;
  std::chrono::milliseconds connect;
  std::chrono::milliseconds send;
  std::chrono::milliseconds receive;
};

inline constexpr HttpTimeouts kWhipPostTimeouts{
    std::chrono::milliseconds(5000), std::chrono::milliseconds(6000),
    std::chrono::milliseconds(10000), std::chrono::milliseconds(15000)};
inline constexpr HttpTimeouts kWhipDeleteTimeouts{
    std::chrono::milliseconds(3000), std::chrono::milliseconds(3000),
    std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)};

// An answer (headers or body) beyond this fails instead of growing without bound.
inline constexpr size_t kMaxHttpAnswerBytes = size_t{1} << 20;
// 307 and 308 answers to the POST are followed this many times at most.
inline constexpr int kMaxWhipRedirects = 5;

struct WhipResponse {
  uint32_t status = 0;
  std::optional<std::string> location;  // trimmed; absent when missing or blank
  std::string body;                     // UTF-8, invalid sequences replaced
  // Set when the answer came from a redirect target: the resource is then resolved against
  // this origin instead of the session's own.
  std::optional<std::string> redirected_origin;
  // Set when a Location came but was refused (and `location` left absent): why, for one
  // warning line.
  std::string location_warning;
  std::vector<std::string> links;  // the Link header values, raw
};

// Of an error answer's body, this many bytes are shown.
inline constexpr size_t kMaxShownErrorBodyBytes = 300;

// Changes for tests only; the defaults are the fixed production behaviour.
struct HttpTestOverrides {
  std::optional<HttpTimeouts> timeouts;
  std::string ca_file;  // extra trust anchors (PEM file) instead of the system store
};

// POSTs the SDP offer; a status from 200 to 299 is the answer, anything else an error text.
// A token (blank: none) goes as "Authorization: Bearer"; it is kept to the URL's own origin
// when redirected, and no error text holds it.
std::expected<WhipResponse, std::string> whip_post(std::string_view url, std::string_view offer_sdp,
                                                   const HttpTestOverrides& overrides = {},
                                                   std::string_view token = {});

// DELETEs the resource named by the Location; status 0 when nothing was sent or no status
// was available. Callers ignore the outcome.
std::expected<uint32_t, std::string> whip_delete(std::string_view origin, std::string_view location,
                                                 const HttpTestOverrides& overrides = {},
                                                 std::string_view token = {});

// The header line for a token, CR LF included; an error when the token holds anything but
// the visible ASCII characters a bearer token may have.
std::expected<std::string, std::string> bearer_header(std::string_view token);

// The origin the resource of a POST answer is resolved against.
std::string_view resource_origin(const WhipResponse& response, std::string_view session_origin);

}  // namespace sorvan::whip
