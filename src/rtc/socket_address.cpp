/*
 * Converts IP addresses between text and network-order bytes and sorts them into ranges such as
 * loopback or multicast. from_ip picks the parser by looking for a colon, and either parser
 * refuses the whole text at the first malformed part. The range tests read only the bytes, so
 * is_v6 must be right before they are called. An IPv4 address made here leaves the last twelve
 * bytes zero, which matters because the defaulted comparison covers all sixteen.
 */
#include "rtc/socket_address.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace sorvan::rtc {
namespace {

std::optional<std::array<uint8_t, 4>> parse_v4(std::string_view text) {
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    const size_t dot = text.find('.');
    // The fourth part takes all the remaining text, so in "1.2.3.4.5" it is "4.5"; from_chars then
    // stops at the dot and the end check refuses it.
    const std::string_view part = i < 3 ? text.substr(0, dot) : text;
    if ((i < 3 && dot == std::string_view::npos) || part.empty() || part.size() > 3) {
      return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size() || value > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(value);
    if (i < 3) text.remove_prefix(dot + 1);
  }
  return out;
}

// Reads colon-separated hex groups on one side of "::", or the whole address when there is no gap.
// Empty text gives an empty list, which lets "::" and "::1" parse, while a leading, trailing or
// doubled colon leaves an empty part and fails.
std::optional<std::vector<uint16_t>> parse_groups(std::string_view text) {
  std::vector<uint16_t> groups;
  if (text.empty()) return groups;
  while (true) {
    const size_t colon = text.find(':');
    const std::string_view part = text.substr(0, colon);
    // Four hex digits at most keep the value within 16 bits for the cast below.
    if (part.empty() || part.size() > 4) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value, 16);
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    groups.push_back(static_cast<uint16_t>(value));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return groups;
}

std::optional<std::array<uint8_t, 16>> parse_v6(std::string_view text) {
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    text = text.substr(0, percent);  // zone index
  }
  std::vector<uint16_t> head, tail;
  const size_t gap = text.find("::");
  if (gap != std::string_view::npos) {
    auto h = parse_groups(text.substr(0, gap));
    auto t = parse_groups(text.substr(gap + 2));
    // The gap must stand for at least one zero group, hence at most seven written ones.
    if (!h || !t || h->size() + t->size() > 7) return std::nullopt;
    head = *h;
    tail = *t;
  } else {
    auto h = parse_groups(text);
    if (!h || h->size() != 8) return std::nullopt;
    head = *h;
  }
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  for (size_t i = 0; i < tail.size(); ++i) {
    // Tail groups are aligned to the end: for "fe80::1:2" they land at offsets 12 and 14, and the
    // bytes between head and tail stay zero.
    const size_t at = 16 - 2 * (tail.size() - i);
    out[at] = static_cast<uint8_t>(tail[i] >> 8);
    out[at + 1] = static_cast<uint8_t>(tail[i]);
  }
  return out;
}

}  // namespace

SocketAddress SocketAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  SocketAddress address;
  address.ip[0] = a;
  address.ip[1] = b;
  address.ip[2] = c;
  address.ip[3] = d;
  address.port = port;
  return address;
}

std::optional<SocketAddress> SocketAddress::from_ip(std::string_view ip, uint16_t port) {
  SocketAddress address;
  address.port = port;
  if (ip.find(':') != std::string_view::npos) {
    auto bytes = parse_v6(ip);
    if (!bytes) return std::nullopt;
    address.is_v6 = true;
    address.ip = *bytes;
    return address;
  }
  auto bytes = parse_v4(ip);
  if (!bytes) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), address.ip.begin());
  return address;
}

std::string SocketAddress::ip_string() const {
  if (!is_v6) return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]);
  std::string out;
  // Writes all eight groups without shortening zero runs, so ::1 comes out as 0:0:0:0:0:0:0:1,
  // which from_ip reads back.
  for (size_t i = 0; i < 8; ++i) {
    if (i) out += ':';
    out += fmt::format("{:x}", (ip[2 * i] << 8) | ip[2 * i + 1]);
  }
  return out;
}

std::string SocketAddress::to_string() const {
  return is_v6 ? fmt::format("[{}]:{}", ip_string(), port)
               : fmt::format("{}:{}", ip_string(), port);
}

bool SocketAddress::is_link_local() const {
  // The fe80::/10 prefix ends two bits into the second byte, so the mask accepts fe80 through
  // febf.
  return is_v6 ? (ip[0] == 0xfe && (ip[1] & 0xc0) == 0x80) : (ip[0] == 169 && ip[1] == 254);
}

bool SocketAddress::is_loopback() const {
  if (!is_v6) return ip[0] == 127;
  return std::all_of(ip.begin(), ip.end() - 1, [](uint8_t b) { return b == 0; }) && ip[15] == 1;
}

bool SocketAddress::is_unspecified() const {
  const size_t n = is_v6 ? 16 : 4;
  return std::all_of(ip.begin(), ip.begin() + n, [](uint8_t b) { return b == 0; });
}

bool SocketAddress::is_multicast() const {
  return is_v6 ? ip[0] == 0xff : (ip[0] & 0xf0) == 0xe0;
}

bool SocketAddress::is_broadcast() const {
  return !is_v6 && ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255;
}

}  // namespace sorvan::rtc
