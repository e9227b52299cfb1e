/*
 * Turns text into TurnServer values, either from one turn:/turns: URI or from the Link headers of
 * an HTTP answer. For headers, split_links cuts a value into links, parse_link takes one apart,
 * is_ice_server picks by relation type, and parse_turn_url reads the target. The credentials are
 * then added from the link's parameters. A link that fails becomes a warning and the loop goes on,
 * so one bad link does not cost the others. The parsers' error texts are fixed strings, which
 * keeps header content out of the warnings built from them.
 */
#include "whip/turn_server.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace sorvan::whip {
namespace {

using Transport = TurnTransport;

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool printable(std::string_view s) {
  for (const char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; the
    // cast lets UTF-8 text pass.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::optional<uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign or leading blank for an unsigned value, and stops at the first
  // non-digit. Comparing `end` with the end of the text therefore refuses "3478x"; empty text and
  // overflow come back as errors.
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::string TurnServer::label() const {
  // parse_turn_url lets a colon into the host only from inside brackets, so a colon means IPv6.
  // The brackets go back on here: host "::1" with port 3478 gives "turn:[::1]:3478?transport=udp".
  const bool v6 = host.find(':') != std::string::npos;
  const std::string authority =
      v6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
  if (transport == Transport::tls) return fmt::format("turns:{}", authority);
  return fmt::format("turn:{}?transport={}", authority,
                     transport == Transport::tcp ? "tcp" : "udp");
}

std::expected<TurnServer, std::string> parse_turn_url(std::string_view url) {
  TurnServer out;
  bool secure = false;
  if (url.starts_with("turns:")) {
    secure = true;
    url.remove_prefix(6);
  } else if (url.starts_with("turn:")) {
    url.remove_prefix(5);
  } else {
    return std::unexpected("a TURN server is turn:HOST[:PORT] or turns:HOST[:PORT]");
  }
  if (!printable(url)) return std::unexpected("the TURN server URI holds control characters");
  std::string_view query;
  // The query is cut off first so that its text cannot be taken for part of the host or port. A
  // bare "?" leaves it empty, which counts as no query.
  if (const size_t q = url.find('?'); q != std::string_view::npos) {
    query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  std::string_view host = url;
  std::optional<std::string_view> port_text;
  const bool bracketed = host.starts_with('[');
  if (bracketed) {
    // For "[::1]:5000" the bracket closes at index 4, so the host is "::1" and the rest ":5000".
    // With nothing after the bracket the default port stays.
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed [ in the TURN server");
    const std::string_view rest = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("text after ] in the TURN server");
      port_text = rest.substr(1);
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Cutting at the last colon also splits an unbracketed IPv6 literal: "fe80::1" gives port "1"
    // and host "fe80:". The colon left in the host gets it refused below.
    port_text = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return std::unexpected("the TURN server has no host");
  if (host.find_first_of("/@ ") != std::string_view::npos) {
    return std::unexpected("the TURN server's host holds /, @ or a space");
  }
  // Brackets hold an IPv6 literal and nothing else; a colon elsewhere would make the port
  // ambiguous.
  if (bracketed) {
    if (host.find(':') == std::string_view::npos ||
        host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return std::unexpected("the TURN server's [ ] do not hold an IPv6 address");
    }
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return std::unexpected("the TURN server's host holds [, ] or : outside an IPv6 literal");
  }
  out.host = std::string(host);
  out.port = secure ? 5349 : 3478;
  // A colon with nothing after it still sets port_text, so "turn:host:" is an error and does not
  // fall back to the default port.
  if (port_text) {
    const auto port = parse_port(*port_text);
    if (!port) return std::unexpected("the TURN server's port is not 1 to 65535");
    out.port = *port;
  }
  out.transport = secure ? Transport::tls : Transport::udp;
  if (!query.empty()) {
    if (iequals(query, "transport=udp")) {
      if (secure) return std::unexpected("turns: runs over TCP, not UDP");
      out.transport = Transport::udp;
    } else if (iequals(query, "transport=tcp")) {
      // With turns: the parameter names the carrier under TLS, so the transport stays tls.
      out.transport = secure ? Transport::tls : Transport::tcp;
    } else {
      return std::unexpected("the TURN server's query is transport=udp or transport=tcp");
    }
  }
  return out;
}

namespace {

// Splits at commas outside quotes and angle brackets.
std::vector<std::string_view> split_links(std::string_view value) {
  std::vector<std::string_view> out;
  bool quoted = false;
  bool bracketed = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // A backslash takes the next character with it, so an escaped quote does not end the quoted
      // text.
      if (c == '\\' && i + 1 < value.size()) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      bracketed = true;
    } else if (c == '>') {
      bracketed = false;
    } else if (c == ',' && !bracketed) {
      out.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece has no comma after it. An empty value thus yields one empty piece, which the
  // caller skips, and an unclosed quote leaves the remainder in one piece for parse_link to
  // report.
  out.push_back(value.substr(start));
  return out;
}

struct Link {
  std::string target;
  std::vector<std::pair<std::string, std::string>> params;  // names lower-cased
  // Returns the first match when a name is repeated, or null when there is none. `name` must be
  // lower case, and the pointer is into this Link, so it must not outlive it.
  const std::string* param(std::string_view name) const {
    for (const auto& [n, v] : params) {
      if (n == name) return &v;
    }
    return nullptr;
  }
};

std::expected<Link, std::string> parse_link(std::string_view text) {
  text = trim(text);
  if (!text.starts_with('<')) return std::unexpected("it does not start with <URI>");
  const size_t close = text.find('>');
  if (close == std::string_view::npos) return std::unexpected("its <URI> is not closed");
  Link link;
  link.target = std::string(text.substr(1, close - 1));
  std::string_view rest = text.substr(close + 1);
  // Each pass consumes one parameter and leaves `rest` empty or at what follows it, which must be
  // the next ";". Stray text after a closing quote is therefore an error, and so is a trailing ";"
  // with no name.
  while (!trim(rest).empty()) {
    rest = trim(rest);
    if (!rest.starts_with(';')) return std::unexpected("a parameter is not preceded by ;");
    rest = trim(rest.substr(1));
    const size_t eq = rest.find_first_of("=;");
    std::string name(trim(rest.substr(0, eq)));
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (name.empty()) return std::unexpected("a parameter has no name");
    std::string value;
    // A parameter without "=" is kept with an empty value.
    if (eq == std::string_view::npos || rest[eq] == ';') {
      rest = eq == std::string_view::npos ? std::string_view{} : rest.substr(eq);
    } else {
      rest = trim(rest.substr(eq + 1));
      if (rest.starts_with('"')) {
        // Index 0 is the opening quote. Escapes are undone on the way, so "a\"b" is stored as a"b,
        // and the loop stops with `i` on the closing quote.
        size_t i = 1;
        bool closed = false;
        for (; i < rest.size(); ++i) {
          if (rest[i] == '\\' && i + 1 < rest.size()) {
            value += rest[++i];
          } else if (rest[i] == '"') {
            closed = true;
            break;
          } else {
            value += rest[i];
          }
        }
        if (!closed) return std::unexpected("a quoted parameter is not closed");
        rest = rest.substr(i + 1);
      } else {
        const size_t end = rest.find(';');
        value = std::string(trim(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
      }
    }
    link.params.emplace_back(std::move(name), std::move(value));
  }
  return link;
}

bool is_ice_server(const Link& link) {
  const std::string* rel = link.param("rel");
  if (!rel) return false;
  // rel may hold several space-separated relation types.
  std::string_view rels = *rel;
  while (!rels.empty()) {
    const size_t space = rels.find(' ');
    if (iequals(rels.substr(0, space), "ice-server")) return true;
    // Tested after the comparison so that the last or sole type is still looked at.
    if (space == std::string_view::npos) break;
    rels.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

IceServerLinks parse_ice_server_links(std::span<const std::string> link_values) {
  IceServerLinks out;
  size_t number = 0;
  for (const std::string& value : link_values) {
    for (const std::string_view text : split_links(value)) {
      if (trim(text).empty()) continue;
      // Counts all non-empty links across all values, also those passed over below, so the number
      // in a warning is the link's position in the whole answer.
      ++number;
      auto link = parse_link(text);
      if (!link) {
        out.warnings.push_back(fmt::format("link {} is malformed: {}", number, link.error()));
        continue;
      }
      if (!is_ice_server(*link)) continue;
      // Must come before parse_turn_url, which would refuse these schemes and produce a warning.
      if (link->target.starts_with("stun:") || link->target.starts_with("stuns:")) continue;
      auto server = parse_turn_url(link->target);
      if (!server) {
        out.warnings.push_back(fmt::format("ice-server link {}: {}", number, server.error()));
        continue;
      }
      // A missing credential-type is accepted as password.
      const std::string* type = link->param("credential-type");
      if (type && !iequals(*type, "password")) {
        out.warnings.push_back(fmt::format(
            "ice-server link {} ({}): credential-type is not password", number, server->label()));
        continue;
      }
      const std::string* username = link->param("username");
      const std::string* credential = link->param("credential");
      // Both must be present and free of control characters; a present but empty one passes.
      if (!username || !credential || !printable(*username) || !printable(*credential)) {
        out.warnings.push_back(
            fmt::format("ice-server link {} ({}): a username and credential are needed", number,
                        server->label()));
        continue;
      }
      server->username = *username;
      server->password = *credential;
      out.servers.push_back(std::move(*server));
    }
  }
  return out;
}

}  // namespace sorvan::whip
