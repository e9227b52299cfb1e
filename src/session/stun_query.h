#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rtc/socket_address.h"
#include "rtc/stun/message.h"
#include "session/udp_socket.h"

namespace sorvan::session {

using StunTransactionId = rtc::stun::TransactionId;

inline constexpr size_t kStunMaxDatagramsPerServer = 3;

struct StunServerName {
  std::string host;
  uint16_t port = 3478;
  bool operator==(const StunServerName&) const = default;
};

// The built-in servers, in order.
std::vector<StunServerName> built_in_stun_servers();
// "host" or "host:port" (the port 1 to 65535); nullopt when malformed.
std::optional<StunServerName> parse_stun_server(std::string_view text);

// Twelve bytes from OpenSSL's generator, so that nobody can guess them and answer for the
// server; nullopt when the generator fails.
std::optional<StunTransactionId> random_stun_transaction_id();
// The 20-byte Binding Request: no attributes.
std::array<uint8_t, 20> stun_binding_request(const StunTransactionId& id);

struct StunReading {
  bool matching = false;                // a Binding Success Response to our transaction
  std::optional<rtc::SocketAddress> address;  // XOR-MAPPED-ADDRESS, else the last MAPPED-ADDRESS
};
// Any byte string is a valid argument.
StunReading read_binding_response(std::span<const uint8_t> datagram, const StunTransactionId& id);

// The public address of `socket` as the first answering server sees it. Never fails: nullopt
// when no server answers. Only a datagram from the address asked counts. Leaves the socket
// non-blocking.
std::optional<rtc::SocketAddress> query_reflexive_address(const UdpSocket& socket,
                                                          std::span<const StunServerName> servers);
// The same with a given transaction id, for tests.
std::optional<rtc::SocketAddress> query_reflexive_address(const UdpSocket& socket,
                                                          std::span<const StunServerName> servers,
                                                          const StunTransactionId& id);

}  // namespace sorvan::session
