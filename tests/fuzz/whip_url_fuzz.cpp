// The URL rules of WHIP: the configured origin and room, the server's Location and redirect
// targets. Any text gives a result or an error text; the results keep their documented shape.

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_input.h"
#include "whip/whip_url.h"

namespace whip = sorvan::whip;

namespace {

bool is_room_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

void room(std::string_view text) {
  const std::string room = whip::sanitize_room(text);
  SORVAN_FUZZ_CHECK(!room.empty() && room.size() <= 48);
  SORVAN_FUZZ_CHECK(std::all_of(room.begin(), room.end(), is_room_char));
  SORVAN_FUZZ_CHECK(whip::sanitize_room(room) == room);
}

// A parsed URL written back with its parts reads the same.
void url(std::string_view text) {
  const auto parsed = whip::parse_url(text);
  if (!parsed) {
    SORVAN_FUZZ_CHECK(!parsed.error().empty());
    return;
  }
  SORVAN_FUZZ_CHECK(parsed->path.starts_with('/'));
  SORVAN_FUZZ_CHECK(parsed->host.find('/') == std::string::npos);
  const std::string rebuilt = std::string(parsed->secure ? "https://" : "http://") + parsed->host +
                              ":" + std::to_string(parsed->port) + parsed->path;
  SORVAN_FUZZ_CHECK(whip::parse_url(rebuilt) == parsed);
  const auto origin = whip::url_origin(text);
  SORVAN_FUZZ_CHECK(text.starts_with(origin));
}

void locations(std::string_view origin, std::string_view location) {
  if (const auto resource = whip::resolve_resource_url(origin, location)) {
    SORVAN_FUZZ_CHECK(!resource->empty());
  } else {
    SORVAN_FUZZ_CHECK(sorvan::base::trim_unicode_whitespace(location).empty());
  }
  // A Location that passes is one the DELETE's request line can carry as it is; an origin that
  // passes is a plain http(s) origin.
  if (whip::check_resource_location(origin, location)) {
    const auto resource = whip::resolve_resource_url(origin, location);
    SORVAN_FUZZ_CHECK(resource.has_value());
    const auto parsed = whip::parse_url(*resource);
    SORVAN_FUZZ_CHECK(parsed.has_value());
    SORVAN_FUZZ_CHECK(!sorvan::base::has_control_characters(parsed->path));
    SORVAN_FUZZ_CHECK(parsed->path.find(' ') == std::string::npos);
    if (origin.starts_with("https://")) SORVAN_FUZZ_CHECK(parsed->secure);
  }
  if (whip::check_origin(origin)) {
    const auto parsed = whip::parse_url(origin);
    SORVAN_FUZZ_CHECK(parsed.has_value() && parsed->path == "/" && !parsed->host.empty());
    SORVAN_FUZZ_CHECK(!sorvan::base::has_control_characters(origin));
  }
  const std::string whip_url = whip::build_whip_url(whip::choose_origin(origin), location);
  if (whip::parse_url(whip_url)) {
    // A redirect to a path on the same server stays on it.
    const std::string target = whip::resolve_redirect_target(whip_url, location);
    const auto trimmed = sorvan::base::trim_unicode_whitespace(location);
    if (trimmed.starts_with('/') && !trimmed.starts_with("//")) {
      SORVAN_FUZZ_CHECK(whip::url_origin(target) == whip::url_origin(whip_url));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = sorvan::fuzz::as_text({data, size});
  room(text);
  url(text);
  const size_t cut = text.find('\n');
  const auto first = text.substr(0, cut);
  const auto second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  locations(first, second);
  if (whip::parse_url(first)) (void)whip::resolve_redirect_target(first, second);
  return 0;
}
