/*
 * Builds, splits, checks and resolves the http and https URLs of a WHIP session, working on the
 * text directly. choose_origin and build_whip_url make the URL to post to, and parse_url breaks a
 * URL into scheme, host, port and path. Two resolvers treat relative text differently:
 * resolve_resource_url puts it right behind the origin, while resolve_redirect_target follows the
 * full rules for relative references, including the base path and dot segments. Neither judges its
 * result, so callers pass it on to parse_url or check_resource_location.
 */
#include "whip/whip_url.h"

#include <fmt/format.h>

#include "base/text.h"
#include "whip/built_in_settings.h"

namespace sorvan::whip {

namespace {

constexpr size_t kMaxRoomLength = 48;
constexpr std::string_view kDefaultRoom = "sorvan";
constexpr size_t kMaxShownUrlBytes = 300;

bool has_blank_or_control(std::string_view text) {
  return base::has_control_characters(text) || text.find(' ') != std::string_view::npos;
}

bool is_room_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// Decimal 0..65535 with at most one leading "+"; nothing else.
std::optional<uint16_t> parse_port(std::string_view text) {
  // "+443" is read as 443. Port 0 is accepted here, while an empty text or a lone "+" is not.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Tested after each digit so that `value` cannot overflow however long the text is: it enters
    // a step at 65535 or less and leaves it at 655359 at most.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// Matches lower case only and returns an empty view for anything else. parse_url tells https from
// http by the length of the result, 8 or 7.
std::string_view scheme_prefix(std::string_view url) {
  if (url.starts_with("https://")) return url.substr(0, 8);
  if (url.starts_with("http://")) return url.substr(0, 7);
  return {};
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      // Removes "/." and keeps the second slash as the start of the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      // Drops "/.." but keeps a leading slash, then takes the last segment off the output.
      // "/a/b/../c" has "/a/b" written when it gets here; that shrinks to "/a", and "/c" follows
      // to give "/a/c". With nothing written yet, the output stays empty, so ".." cannot climb
      // above the root.
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const auto cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts past a leading slash so that the segment takes it along; otherwise the
      // segment would be empty and the loop would not advance.
      const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
      const auto segment = input.substr(0, next);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

bool has_scheme(std::string_view ref) {
  const auto colon = ref.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(ref[0])) return false;
  // A slash is not allowed before the colon, so "a/b:c" is a relative path and not a scheme.
  for (const char c : ref.substr(0, colon)) {
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

// Unsuitable characters are dropped, not refused: "my room!" becomes "myroom". What is kept is
// plain ASCII that needs no escaping in a URL path, and the length limit cannot cut a character in
// half.
std::string sanitize_room(std::string_view room) {
  std::string kept;
  for (const char c : base::trim_unicode_whitespace(room)) {
    if (!is_room_char(c)) continue;
    kept += c;
    if (kept.size() == kMaxRoomLength) break;
  }
  return kept.empty() ? std::string(kDefaultRoom) : kept;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string choose_origin(std::string_view configured) {
  if (base::trim_unicode_whitespace(configured).empty()) return std::string(kServiceOrigin);
  // Blanks around a configured value are not removed here; check_origin refuses them.
  return std::string(without_trailing_slashes(configured));
}

std::string build_whip_url(std::string_view origin, std::string_view room) {
  return fmt::format("{}/obs/{}/whip", without_trailing_slashes(origin), sanitize_room(room));
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view url) {
  ParsedUrl parsed;
  const auto scheme = scheme_prefix(url);
  if (scheme.empty()) {
    return std::unexpected(
        fmt::format("Unsupported URL scheme: {}", base::printable_excerpt(url, kMaxShownUrlBytes)));
  }
  parsed.secure = scheme.size() == 8;
  const auto rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  // The authority ends at the first slash alone. A "?" or "#" before any slash therefore stays in
  // it, which check_origin relies on to refuse such origins.
  const auto authority = rest.substr(0, slash);
  parsed.path =
      slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) {
    parsed.host = std::string(authority);
    parsed.port = parsed.secure ? 443 : 80;
  } else {
    const auto port = parse_port(authority.substr(colon + 1));
    if (!port) {
      return std::unexpected(
          fmt::format("Invalid port in URL: {}", base::printable_excerpt(url, kMaxShownUrlBytes)));
    }
    parsed.host = std::string(authority.substr(0, colon));
    parsed.port = *port;
  }
  return parsed;
}

// Control characters are looked for before parsing and blanks after it, so a wrong scheme or port
// is named ahead of a blank.
std::expected<void, std::string> check_origin(std::string_view origin) {
  const auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("Invalid server origin \"{}\": {}",
                                       base::printable_excerpt(origin, kMaxShownUrlBytes), why));
  };
  if (base::has_control_characters(origin)) return refuse("it holds control characters");
  auto parsed = parse_url(origin);
  if (!parsed) return std::unexpected(parsed.error());
  if (has_blank_or_control(origin)) return refuse("it holds blanks");
  if (parsed->host.empty()) return refuse("it has no host");
  // A single trailing slash passes because parse_url gives the path "/" both with and without it.
  if (parsed->host.find_first_of("@?#") != std::string::npos || parsed->path != "/") {
    return refuse("an origin is a scheme, a host and a port only");
  }
  return {};
}

std::expected<void, std::string> check_resource_location(std::string_view origin,
                                                         std::string_view location) {
  const auto loc = base::trim_unicode_whitespace(location);
  if (has_blank_or_control(loc)) return std::unexpected("it holds control characters or blanks");
  const auto resource = resolve_resource_url(origin, loc);
  if (!resource) return std::unexpected("it is blank");
  // The origin it is resolved against goes into the request too.
  if (has_blank_or_control(*resource)) {
    return std::unexpected("the URL it gives holds control characters or blanks");
  }
  auto parsed = parse_url(*resource);
  if (!parsed) return std::unexpected(parsed.error());
  // An origin on http may lead to either scheme; one on https must stay there.
  if (origin.starts_with("https://") && !parsed->secure) {
    return std::unexpected("it leads from https down to http");
  }
  return {};
}

// Returns a view into `url` without the trailing slash, or the whole text when no slash follows
// the host.
std::string_view url_origin(std::string_view url) {
  const auto scheme = scheme_prefix(url);
  const auto slash = url.find('/', scheme.size());
  return url.substr(0, slash);
}

std::optional<std::string> resolve_resource_url(std::string_view origin,
                                                std::string_view location) {
  const auto base = without_trailing_slashes(origin);
  const auto loc = base::trim_unicode_whitespace(location);
  if (loc.empty()) return std::nullopt;
  // An absolute location is taken as it is, whatever its host.
  if (loc.starts_with("http://") || loc.starts_with("https://")) return std::string(loc);
  // A location starting with "//" also lands here and stays on this origin as a path, unlike in
  // resolve_redirect_target, where it names another host.
  if (loc.starts_with('/')) return fmt::format("{}{}", base, loc);
  return fmt::format("{}/{}", base, loc);
}

std::string resolve_redirect_target(std::string_view base_url, std::string_view location) {
  auto ref = base::trim_unicode_whitespace(location);
  // The fragment is cut first because it is not sent in a request and could hold characters the
  // tests below look for.
  ref = ref.substr(0, ref.find('#'));
  if (has_scheme(ref)) {
    const auto colon = ref.find(':');
    const auto after = ref.substr(colon + 1);
    // A form such as "mailto:x" is returned unchanged and left for parse_url to refuse.
    if (!after.starts_with("//")) return std::string(ref);
    const auto slash = after.find('/', 2);
    if (slash == std::string_view::npos) return std::string(ref);
    return fmt::format("{}{}", ref.substr(0, colon + 1 + slash),
                       remove_dot_segments(after.substr(slash)));
  }
  const auto scheme = scheme_prefix(base_url);
  const auto origin = url_origin(base_url);
  // Keeps the base's scheme up to its colon, since `ref` brings its own two slashes.
  if (ref.starts_with("//")) return fmt::format("{}{}", scheme.substr(0, scheme.size() - 2), ref);

  auto base_path_and_query = base_url.substr(origin.size());
  base_path_and_query = base_path_and_query.substr(0, base_path_and_query.find('#'));
  const auto query_at = base_path_and_query.find('?');
  auto base_path = base_path_and_query.substr(0, query_at);
  if (base_path.empty()) base_path = "/";
  // An empty reference means the base itself, query included, while one starting with "?" replaces
  // just the query.
  if (ref.empty()) return fmt::format("{}{}", origin, base_path_and_query);
  if (ref.starts_with('?')) return fmt::format("{}{}{}", origin, base_path, ref);

  // The query is set aside so that dots and slashes in it are not treated as path segments.
  const auto ref_query_at = ref.find('?');
  const auto ref_path = ref.substr(0, ref_query_at);
  const auto ref_query =
      ref_query_at == std::string_view::npos ? std::string_view{} : ref.substr(ref_query_at);
  std::string merged;
  if (ref_path.starts_with('/')) {
    merged = std::string(ref_path);
  } else {
    // The base path loses what follows its last slash. From "/obs/room/whip", the reference "../x"
    // merges to "/obs/room/../x" and comes out as "/obs/x". The base path is never empty here, so
    // a slash is found.
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1));
    merged += ref_path;
  }
  return fmt::format("{}{}{}", origin, remove_dot_segments(merged), ref_query);
}

}  // namespace sorvan::whip
