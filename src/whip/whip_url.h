#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sorvan::whip {

// The room name used on the wire and in the status record: ASCII letters, digits, "-" and "_"
// only, at most 48 of them, "sorvan" when nothing is left.
std::string sanitize_room(std::string_view room);

// All trailing "/" characters removed.
std::string_view without_trailing_slashes(std::string_view text);

// A blank configured origin means the built-in service origin; any other text is kept as it
// is (surrounding blanks included) apart from its trailing "/" characters.
std::string choose_origin(std::string_view configured);

// "{origin}/obs/{room}/whip" with the origin's trailing "/" removed and the room sanitised.
std::string build_whip_url(std::string_view origin, std::string_view room);

struct ParsedUrl {
  std::string host;
  uint16_t port = 0;
  std::string path;  // always starts with "/"; the query stays in it
  bool secure = false;

  bool operator==(const ParsedUrl&) const = default;
};

// "http://" or "https://" (case-sensitive), an authority split at its last ":", the rest the
// path. Host contents are not checked. Any text gives a result or an error text.
std::expected<ParsedUrl, std::string> parse_url(std::string_view url);

// The scheme and authority of an http(s) URL, as written: "https://host:port".
std::string_view url_origin(std::string_view url);

// The URL of the created resource: absolute locations stay as they are, anything else is
// appended to the origin (not resolved against the WHIP URL). Blank: no resource.
std::optional<std::string> resolve_resource_url(std::string_view origin, std::string_view location);

// Whether the origin (after choose_origin) is an http(s) origin fit for the request line:
// scheme, host and optional port, no control characters, blanks, user information, path,
// query or fragment. The error names the fault and shows the text escaped.
std::expected<void, std::string> check_origin(std::string_view origin);

// Whether a created resource's Location may be DELETEd at `origin`: no control characters or
// blanks (they would reach the request line), a URL that parses, and no step from an https
// origin down to http. The error says why.
std::expected<void, std::string> check_resource_location(std::string_view origin,
                                                         std::string_view location);

// Resolves a redirect's Location against the URL that answered, as browsers do (RFC 3986,
// section 5.2), without the fragment. The base is an http(s) URL accepted by parse_url.
std::string resolve_redirect_target(std::string_view base_url, std::string_view location);

}  // namespace sorvan::whip
