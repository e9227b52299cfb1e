// TURN URIs as users and services write them, and the Link headers of a WHIP answer: any text
// gives servers or warnings, a parsed URI reads back the same from its label, and the servers
// kept carry what a TURN client can use.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "whip/turn_server.h"

namespace whip = sorvan::whip;

namespace {

void turn_url(std::string_view text) {
  const auto parsed = whip::parse_turn_url(text);
  if (!parsed) {
    SORVAN_FUZZ_CHECK(!parsed.error().empty());
    return;
  }
  SORVAN_FUZZ_CHECK(!parsed->host.empty() && parsed->port != 0);
  const auto again = whip::parse_turn_url(parsed->label());
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(again->host == parsed->host && again->port == parsed->port &&
                    again->transport == parsed->transport);
}

bool printable(const std::string& s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool plain(const std::string& s) {
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return !s.empty();
}

whip::IceServerLinks parse_links(std::string_view text) {
  return whip::parse_ice_server_links(sorvan::fuzz::split_at(text, '\n'));
}

// A warning never carries a kept server's credential. A plain credential written once in the
// input is swapped for another of the same length: the same server is kept with the new one,
// and every warning reads as before (a credential that is also a word of a message, such as
// "link", then proves nothing).
void credential_not_in_warnings(std::string_view text, const whip::IceServerLinks& links,
                                size_t index) {
  const std::string& password = links.servers[index].password;
  if (!plain(password)) return;
  const size_t at = text.find(password);
  if (at == std::string_view::npos || text.find(password, at + 1) != std::string_view::npos) {
    return;
  }
  std::string other(password.size(), 'x');
  for (size_t i = 0; i < other.size(); ++i) {
    if (password[i] == 'x') other[i] = 'y';
  }
  std::string changed(text);
  changed.replace(at, password.size(), other);
  const whip::IceServerLinks again = parse_links(changed);
  // The one occurrence was somewhere else (the credential was escaped in the input).
  if (again.servers.size() != links.servers.size() || again.servers[index].password != other) {
    return;
  }
  SORVAN_FUZZ_CHECK(again.warnings == links.warnings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = sorvan::fuzz::as_text(std::span<const uint8_t>(data, size));
  for (const std::string& v : sorvan::fuzz::split_at(text, '\n')) turn_url(v);
  const whip::IceServerLinks links = parse_links(text);
  for (size_t i = 0; i < links.servers.size(); ++i) {
    const whip::TurnServer& s = links.servers[i];
    SORVAN_FUZZ_CHECK(!s.host.empty() && s.port != 0);
    SORVAN_FUZZ_CHECK(printable(s.username) && printable(s.password));
    credential_not_in_warnings(text, links, i);
  }
  return 0;
}
