/*
 * Asks STUN servers, one after another, under which IPv4 address and port they see this socket,
 * and returns the first usable answer. query_reflexive_address resolves each name and sends one
 * request; await_response then passes datagrams from that server to read_binding_response, which
 * only parses bytes. All servers are asked with the same transaction id. The socket is switched to
 * a receive timeout for the query and to non-blocking before returning.
 */
#include "whip/stun_query.h"

#include <openssl/rand.h>

#include <charconv>

#include "whip/built_in_settings.h"
#include "whip/name_resolution.h"
#include "whip/session_constants.h"

namespace sorvan::whip {

namespace {

constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr uint8_t kFamilyIpv4 = 0x01;

// Reads big-endian, the network's byte order. The index is not checked, so callers must make sure
// that the bytes exist.
uint16_t read16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t read32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Byte 1 is the family, bytes 2 and 3 the port, bytes 4 to 7 the address; hence the minimum of 8.
std::optional<Ipv4Endpoint> address_value(std::span<const uint8_t> value, bool xored) {
  if (value.size() < 8 || value[1] != kFamilyIpv4) return std::nullopt;
  Ipv4Endpoint out;
  out.port = read16(value, 2);
  uint32_t address = read32(value, 4);
  if (xored) {
    // The port is masked with the cookie's upper half, 0x2112: 0x329A on the wire becomes 0x1388,
    // port 5000.
    out.port ^= static_cast<uint16_t>(kStunMagicCookie >> 16);
    address ^= kStunMagicCookie;
  }
  out.address.octets = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return out;
}

// Reads up to three datagrams from one server after the request went out.
std::optional<Ipv4Endpoint> await_response(const UdpSocket& socket, const StunTransactionId& id,
                                           const Ipv4Endpoint& server) {
  std::array<uint8_t, kStunReceiveBufferBytes> buffer{};
  // Foreign and non-matching datagrams use up tries too, so stray traffic cannot hold the loop for
  // ever.
  for (size_t i = 0; i < kStunMaxDatagramsPerServer; ++i) {
    const auto received = socket.receive(buffer);
    if (!received) return std::nullopt;
    if (received->source != server) continue;  // anyone else could claim any address
    const StunReading reading =
        read_binding_response(std::span<const uint8_t>(buffer.data(), received->size), id);
    if (reading.address) return reading.address;
  }
  return std::nullopt;
}

}  // namespace

std::vector<StunServerName> built_in_stun_servers() {
  std::vector<StunServerName> out;
  for (const StunServer& server : kStunServers)
    out.push_back({std::string(server.host), server.port});
  return out;
}

// Splits at the last colon. Without one the port keeps the default of StunServerName; "host:",
// ":3478" and "host:0" are refused.
std::optional<StunServerName> parse_stun_server(std::string_view text) {
  StunServerName out;
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(text);
  } else {
    out.host = std::string(text.substr(0, colon));
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    // from_chars stops at the first non-digit, so end must be the text's end or "3478x" would pass
    // as 3478.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    out.port = static_cast<uint16_t>(value);
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

std::optional<StunTransactionId> random_stun_transaction_id() {
  StunTransactionId id{};
  if (RAND_bytes(id.data(), static_cast<int>(id.size())) != 1) return std::nullopt;
  return id;
}

std::array<uint8_t, 20> stun_binding_request(const StunTransactionId& id) {
  // Type 1 is a Binding request, the length is 0 as no attributes follow, and the next four bytes
  // are the magic cookie. The id fills the remaining 12.
  std::array<uint8_t, 20> out{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  std::copy(id.begin(), id.end(), out.begin() + 8);
  return out;
}

// matching without an address means that the server answered this request but gave no usable IPv4
// address.
StunReading read_binding_response(std::span<const uint8_t> datagram, const StunTransactionId& id) {
  StunReading out;
  if (datagram.size() < 20 || read16(datagram, 0) != kBindingSuccess ||
      read32(datagram, 4) != kStunMagicCookie ||
      !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
    return out;
  }
  out.matching = true;
  // The declared length is cut to what arrived: a header claiming 100 bytes in a 32-byte datagram
  // gives an end of 32, not 120.
  const size_t end = std::min<size_t>(20 + read16(datagram, 2), datagram.size());
  std::optional<Ipv4Endpoint> mapped;
  size_t at = 20;
  while (at + 4 <= end) {
    const uint16_t type = read16(datagram, at);
    const size_t length = read16(datagram, at + 2);
    // An attribute running past the end stops the walk, but a plain mapped address found earlier
    // still counts.
    if (at + 4 + length > end) break;
    const std::span<const uint8_t> value = datagram.subspan(at + 4, length);
    if (type == kXorMappedAddress) {
      // The XOR form wins at once; the plain one is only remembered, since an XOR form may still
      // follow.
      if (auto address = address_value(value, true)) {
        out.address = address;
        return out;
      }
    } else if (type == kMappedAddress) {
      if (auto address = address_value(value, false)) mapped = address;
    }
    // Values are padded to a multiple of four: a length of 5 moves on by 4 + 8 = 12 bytes.
    at += 4 + ((length + 3) & ~size_t{3});
  }
  out.address = mapped;
  return out;
}

std::optional<Ipv4Endpoint> query_reflexive_address(const UdpSocket& socket,
                                                    std::span<const StunServerName> servers) {
  const auto id = random_stun_transaction_id();
  if (!id) {
    // Leaves the socket in the same mode as the full query does, although nothing was sent.
    socket.set_non_blocking();
    return std::nullopt;
  }
  return query_reflexive_address(socket, servers, *id);
}

std::optional<Ipv4Endpoint> query_reflexive_address(const UdpSocket& socket,
                                                    std::span<const StunServerName> servers,
                                                    const StunTransactionId& id) {
  const std::array<uint8_t, 20> request = stun_binding_request(id);
  socket.set_receive_timeout(kStunReceiveTimeout);
  std::optional<Ipv4Endpoint> result;
  for (const StunServerName& server : servers) {
    const std::optional<Ipv4Endpoint> destination = resolve_first_ipv4(server.host, server.port);
    // A name that does not resolve, like a failed send, costs only this server; the next one is
    // tried.
    if (!destination) continue;
    if (!socket.send_to(*destination, request)) continue;
    result = await_response(socket, id, *destination);
    if (result) break;
  }
  // Reached after success, after failure and with an empty server list alike, so the caller gets a
  // non-blocking socket in each case.
  socket.set_non_blocking();
  return result;
}

}  // namespace sorvan::whip
