#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sorvan::session {

// An IPv4 address in network order, as the session's socket and candidates use it.
struct Ipv4Address {
  std::array<uint8_t, 4> octets{};

  static constexpr Ipv4Address loopback() { return {{127, 0, 0, 1}}; }
  bool is_unspecified() const { return octets == std::array<uint8_t, 4>{0, 0, 0, 0}; }
  bool is_broadcast() const { return octets == std::array<uint8_t, 4>{255, 255, 255, 255}; }
  bool is_loopback() const { return octets[0] == 127; }
  bool is_link_local() const { return octets[0] == 169 && octets[1] == 254; }
  bool is_multicast() const { return (octets[0] & 0xF0) == 0xE0; }
  // Dotted form.
  std::string to_string() const;
  bool operator==(const Ipv4Address&) const = default;
};

struct Ipv4Endpoint {
  Ipv4Address address;
  uint16_t port = 0;

  // "a.b.c.d:port"
  std::string to_string() const;
  bool operator==(const Ipv4Endpoint&) const = default;
};

}  // namespace sorvan::session
