/*
 * Learns the public IPv4 address of a UDP socket by sending a STUN Binding Request to one server
 * after another until one gives a usable answer. query_reflexive_address sends the request and
 * hands over to await_response, which filters by source and lets read_binding_response check and
 * parse the bytes. The calls block while waiting and discard other datagrams that arrive on the
 * socket meanwhile, so they belong before the socket's normal use.
 */
#include "session/stun_query.h"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>

#include "base/big_endian.h"
#include "rtc/stun/message.h"
#include "session/name_resolution.h"
#include "session/session_constants.h"
#include "whip/built_in_settings.h"

namespace sorvan::session {

namespace {

using base::read_u16;
using base::read_u32;
namespace stun = rtc::stun;

// The stack's address decoding; only IPv4 is of use to the session's socket.
std::optional<rtc::SocketAddress> address_value(std::span<const uint8_t> value, bool xored,
                                                const StunTransactionId& id) {
  const auto address =
      xored ? stun::decode_xor_mapped_address(value, id) : stun::decode_mapped_address(value);
  if (!address || address->is_v6) return std::nullopt;
  return *address;
}

// Reads up to three datagrams from one server after the request went out.
std::optional<rtc::SocketAddress> await_response(const UdpSocket& socket,
                                                 const StunTransactionId& id,
                                                 const rtc::SocketAddress& server) {
  std::array<uint8_t, kStunReceiveBufferBytes> buffer{};
  // The count covers datagrams, not answers: one from another source or one that does not parse
  // uses up a try, which bounds the wait. A timeout or receive error gives up on this server at
  // once.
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
  for (const whip::StunServer& server : whip::kStunServers)
    out.push_back({std::string(server.host), server.port});
  return out;
}

std::optional<StunServerName> parse_stun_server(std::string_view text) {
  StunServerName out;
  // "host:3479" splits into host and port, "host" keeps the default port, and "host:" is refused
  // for its empty port.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    out.host = std::string(text);
  } else {
    out.host = std::string(text.substr(0, colon));
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit without an error, so the end test is what refuses
    // "34x8". 70000 fits in unsigned and is caught by the range test.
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
  // With no attributes, integrity key or fingerprint, the serialized message is just the 20-byte
  // STUN header that copy_n below relies on.
  const std::vector<uint8_t> written = stun::serialize(stun::Message{stun::kBindingRequest, id, {}},
                                                       std::nullopt, stun::Fingerprint::omit);
  std::array<uint8_t, 20> out{};
  std::copy_n(written.begin(), out.size(), out.begin());
  return out;
}

StunReading read_binding_response(std::span<const uint8_t> datagram, const StunTransactionId& id) {
  StunReading out;
  // The size test comes first because the others read inside the 20-byte header: type at 0, cookie
  // at 4, transaction id at 8.
  if (datagram.size() < 20 || read_u16(datagram, 0) != stun::kBindingSuccess ||
      read_u32(datagram, 4) != stun::kMagicCookie ||
      !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
    return out;
  }
  out.matching = true;
  // The declared length is capped by what arrived: a header claiming 100 bytes in a 32-byte
  // datagram gives an end of 32, not 120.
  const size_t end = std::min<size_t>(20 + read_u16(datagram, 2), datagram.size());
  // Held back until the walk ends, since an XOR-MAPPED-ADDRESS further on takes precedence.
  std::optional<rtc::SocketAddress> mapped;
  size_t at = 20;
  while (at + 4 <= end) {
    const uint16_t type = read_u16(datagram, at);
    const size_t length = read_u16(datagram, at + 2);
    // A cut-off attribute ends the walk before subspan could reach past the end; a mapped address
    // found earlier still counts.
    if (at + 4 + length > end) break;
    const std::span<const uint8_t> value = datagram.subspan(at + 4, length);
    if (type == stun::kXorMappedAddress) {
      if (auto address = address_value(value, true, id)) {
        out.address = address;
        return out;
      }
    } else if (type == stun::kMappedAddress) {
      if (auto address = address_value(value, false, id)) mapped = address;
    }
    // Values are padded to four bytes and the padding is not in the length: a length of 5 takes 8
    // bytes, so the step is 12.
    at += 4 + ((length + 3) & ~size_t{3});
  }
  out.address = mapped;
  return out;
}

std::optional<rtc::SocketAddress> query_reflexive_address(const UdpSocket& socket,
                                                          std::span<const StunServerName> servers) {
  const auto id = random_stun_transaction_id();
  if (!id) {
    // This early exit must also leave the socket non-blocking, as the normal path does.
    socket.set_non_blocking();
    return std::nullopt;
  }
  return query_reflexive_address(socket, servers, *id);
}

std::optional<rtc::SocketAddress> query_reflexive_address(const UdpSocket& socket,
                                                          std::span<const StunServerName> servers,
                                                          const StunTransactionId& id) {
  // One id serves all the servers; a late reply from an earlier server is still told apart by its
  // source address.
  const std::array<uint8_t, 20> request = stun_binding_request(id);
  socket.set_receive_timeout(kStunReceiveTimeout);
  std::optional<rtc::SocketAddress> result;
  for (const StunServerName& server : servers) {
    const std::optional<rtc::SocketAddress> destination =
        resolve_first_ipv4(server.host, server.port);
    if (!destination) continue;
    if (!socket.send_to(*destination, request)) continue;
    result = await_response(socket, id, *destination);
    if (result) break;
  }
  socket.set_non_blocking();
  return result;
}

}  // namespace sorvan::session
