#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvan::rtc {

// A UDP endpoint, IPv4 or IPv6, as plain bytes so that the stack needs no socket headers.
struct SocketAddress {
  bool is_v6 = false;
  std::array<uint8_t, 16> ip{};  // IPv4 uses the first four bytes
  uint16_t port = 0;

  static SocketAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
  // Dotted IPv4 or textual IPv6 (with "::"); nullopt for anything else (host names included).
  static std::optional<SocketAddress> from_ip(std::string_view ip, uint16_t port);

  std::string ip_string() const;
  std::string to_string() const;  // "1.2.3.4:5" or "[::1]:5"
  bool is_link_local() const;     // 169.254.0.0/16, fe80::/10
  bool is_loopback() const;
  bool is_unspecified() const;
  bool is_multicast() const;  // 224.0.0.0/4, ff00::/8
  bool is_broadcast() const;  // 255.255.255.255

  auto operator<=>(const SocketAddress&) const = default;
};

}  // namespace sorvan::rtc
