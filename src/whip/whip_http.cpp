/*
 * Carries out the two requests of a WHIP session: the POST of an SDP offer and the DELETE of the
 * resource the answer named. Both parse the URL and build the bearer line before
 * perform_http_exchange sends anything, so bad input fails without traffic. whip_post loops over
 * redirects itself, deciding at each hop whether the token goes along and whether the target is
 * acceptable. Its answer records the origin a redirect led to; resource_origin picks between that
 * and the session's own, and the result is what a Location is to be resolved against when calling
 * whip_delete.
 */
#include "whip/whip_http.h"

#include <fmt/format.h>

#include "base/text.h"
#include "whip/http_exchange.h"
#include "whip/whip_url.h"

namespace sorvan::whip {

namespace {

// These two statuses keep the method and body. Other 3xx answers are not followed and end as
// errors in whip_post.
bool is_followed_redirect(uint32_t status) {
  return status == 307 || status == 308;
}

// A blank Location counts as missing, so a 307 carrying one is reported as a plain HTTP error.
std::optional<std::string> trimmed_location(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  auto text = std::string(base::trim_unicode_whitespace(base::sanitize_utf8(*raw)));
  if (text.empty()) return std::nullopt;
  return text;
}

// Whatever a server echoes, the token never reaches an error text.
std::string without_token(std::string text, std::string_view token) {
  if (token.empty()) return text;
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), "[token]");
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> bearer_header(std::string_view token) {
  if (token.empty()) return std::string();
  for (const char c : token) {
    const auto u = static_cast<unsigned char>(c);
    // Refusing blanks and control characters keeps CR and LF out, which would otherwise end the
    // header line early and start another.
    if (u <= 0x20 || u >= 0x7F) {
      return std::unexpected(
          std::string("the access token holds a character other than visible ASCII"));
    }
  }
  return fmt::format("Authorization: Bearer {}\r\n", token);
}

std::expected<WhipResponse, std::string> whip_post(std::string_view url, std::string_view offer_sdp,
                                                   const HttpTestOverrides& overrides,
                                                   std::string_view token) {
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  auto authorization = bearer_header(token);
  if (!authorization) return std::unexpected(authorization.error());
  // An empty token gives an empty line here, leaving the standard headers unchanged.
  const std::string with_token = std::string(kWhipPostHeaders) + *authorization;
  const std::string token_origin(url_origin(url));

  std::string current_url(url);
  std::optional<std::string> redirected_origin;
  for (int hop = 0;; ++hop) {
    // A redirect elsewhere does not take the token along.
    const bool send_token = !token.empty() && url_origin(current_url) == token_origin;
    const HttpRequest request{
        .verb = HttpVerb::post,
        .url = *parsed,
        .header_block = send_token ? std::string_view(with_token) : kWhipPostHeaders,
        .body = offer_sdp,
        .timeouts = overrides.timeouts.value_or(kWhipPostTimeouts),
        .ca_file = overrides.ca_file};
    auto answer = perform_http_exchange(request);
    if (!answer) return std::unexpected(without_token(std::move(answer.error()), token));

    auto location = trimmed_location(answer->location);
    if (is_followed_redirect(answer->status) && location) {
      // Same method and body to the new place, never from https down to http.
      if (hop == kMaxWhipRedirects) {
        return std::unexpected(
            fmt::format("WHIP POST redirect failed: more than {} redirects", kMaxWhipRedirects));
      }
      auto target = resolve_redirect_target(current_url, *location);
      auto next = parse_url(target);
      if (!next) return std::unexpected(fmt::format("WHIP POST redirect failed: {}", next.error()));
      // `parsed` is the hop just made, not the first URL, so a chain that moved up from http to
      // https cannot go back down either.
      if (parsed->secure && !next->secure) {
        return std::unexpected(
            fmt::format("WHIP POST redirect failed: refusing to leave https for {}",
                        base::printable_excerpt(target, kMaxShownErrorBodyBytes)));
      }
      // Must be copied before `target` is moved from on the next line, since url_origin returns a
      // view into it.
      redirected_origin = std::string(url_origin(target));
      current_url = std::move(target);
      parsed = std::move(next);
      continue;
    }

    auto body = base::sanitize_utf8(answer->body);
    // Handled ahead of the general error to tell a refused token from one that was not sent, which
    // includes a token held back after a redirect.
    if (answer->status == 401) {
      return std::unexpected(
          send_token ? std::string("WHIP POST returned HTTP 401: the service refused the token")
                     : std::string("WHIP POST returned HTTP 401: the service wants an access "
                                   "token (--token or SORVAN_WHIP_TOKEN)"));
    }
    if (answer->status < 200 || answer->status > 299) {
      // The server's text goes into a terminal line, the record and the page: escaped, cut.
      return std::unexpected(without_token(
          fmt::format("WHIP POST returned HTTP {}: {}", answer->status,
                      base::printable_excerpt(base::trim_unicode_whitespace(body),
                                              kMaxShownErrorBodyBytes)),
          token));
    }
    std::string warning;
    if (location) {
      // Checked against the origin that gave this answer, after redirects. A refused Location does
      // not fail the POST: it is cleared, so the caller still gets the SDP answer along with a
      // warning.
      if (auto usable = check_resource_location(url_origin(current_url), *location); !usable) {
        warning = fmt::format("the WHIP answer's Location \"{}\" is refused: {}",
                              base::printable_excerpt(*location, kMaxShownErrorBodyBytes),
                              usable.error());
        location.reset();
      }
    }
    return WhipResponse{.status = answer->status,
                        .location = std::move(location),
                        .body = std::move(body),
                        .redirected_origin = std::move(redirected_origin),
                        .location_warning = std::move(warning),
                        .links = std::move(answer->links)};
  }
}

std::expected<uint32_t, std::string> whip_delete(std::string_view origin, std::string_view location,
                                                 const HttpTestOverrides& overrides,
                                                 std::string_view token) {
  const auto resource = resolve_resource_url(origin, location);
  // A blank location names no resource; 0 tells the caller that nothing was sent.
  if (!resource) return 0u;
  auto parsed = parse_url(*resource);
  if (!parsed) return std::unexpected(parsed.error());
  // The same rules as whip_post applies to a Location, repeated because this function takes any
  // origin and location from its caller.
  if (auto usable = check_resource_location(origin, location); !usable) {
    return std::unexpected(fmt::format("DELETE refused: {}", usable.error()));
  }
  auto authorization = bearer_header(token);
  if (!authorization) return std::unexpected(authorization.error());
  const HttpRequest request{.verb = HttpVerb::del,
                            .url = std::move(*parsed),
                            .header_block = *authorization,
                            .body = {},
                            .timeouts = overrides.timeouts.value_or(kWhipDeleteTimeouts),
                            .ca_file = overrides.ca_file};
  auto answer = perform_http_exchange(request);
  if (!answer) return std::unexpected(without_token(std::move(answer.error()), token));
  return answer->status;
}

// The result views into `response` or the memory behind `session_origin`, so it must not outlive
// them.
std::string_view resource_origin(const WhipResponse& response, std::string_view session_origin) {
  return response.redirected_origin ? std::string_view(*response.redirected_origin)
                                    : session_origin;
}

}  // namespace sorvan::whip
