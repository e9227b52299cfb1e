#pragma once

// TURN servers as the user names them (turn:/turns: URIs with credentials) and as a WHIP
// service hands them out (Link headers with rel="ice-server").

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::whip {

// How a TURN server is reached: UDP, TCP, or TLS over TCP.
enum class TurnTransport { udp, tcp, tls };

struct TurnServer {
  std::string host;  // a name or an IP literal (IPv6 without its brackets)
  uint16_t port = 3478;
  TurnTransport transport = TurnTransport::udp;
  std::string username;
  std::string password;

  // "turn:HOST:PORT?transport=udp" or "turns:HOST:PORT": never the credentials.
  std::string label() const;
};

// "turn:HOST[:PORT][?transport=udp|tcp]" (port 3478) or "turns:HOST[:PORT][?transport=tcp]"
// (port 5349, TLS over TCP). Errors name what is wrong without repeating the whole text.
std::expected<TurnServer, std::string> parse_turn_url(std::string_view url);

struct IceServerLinks {
  std::vector<TurnServer> servers;
  std::vector<std::string> warnings;  // one line each for the links left out; no credentials
};

// The TURN servers of the Link header values of a WHIP answer (RFC 9725 §4.6): each value may
// hold several comma-separated links; only rel="ice-server" ones with a turn:/turns: URI and
// password credentials count. stun: links are left out without a warning.
IceServerLinks parse_ice_server_links(std::span<const std::string> link_values);

}  // namespace sorvan::whip
