// The session's own STUN reading: a STUN server's answer to our Binding request and the
// configured server names. For a well-formed answer it agrees with the full STUN parser.

#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "rtc/stun/message.h"
#include "session/stun_query.h"

namespace session = sorvan::session;
namespace stun = sorvan::rtc::stun;

namespace {

constexpr session::StunTransactionId kOurs{0xB7, 0x0E, 0x1F, 0x90, 0x3C, 0x55,
                                           0x02, 0x6A, 0xD4, 0x81, 0x17, 0xEE};

// What the full parser makes of a well-formed Binding success to our transaction without
// MESSAGE-INTEGRITY (after which the full parser drops attributes): the first IPv4
// XOR-MAPPED-ADDRESS, else the last IPv4 MAPPED-ADDRESS.
std::optional<std::optional<sorvan::rtc::SocketAddress>> full_reading(
    std::span<const uint8_t> datagram) {
  const auto message = stun::parse(datagram);
  if (!message || message->type != stun::kBindingSuccess || message->transaction_id != kOurs ||
      message->find(stun::kMessageIntegrity)) {
    return std::nullopt;
  }
  const auto ipv4 = [](const sorvan::rtc::SocketAddress& a) {
    return sorvan::rtc::SocketAddress::v4(a.ip[0], a.ip[1], a.ip[2], a.ip[3], a.port);
  };
  std::optional<sorvan::rtc::SocketAddress> mapped;
  for (const auto& attribute : message->attributes) {
    if (attribute.type == stun::kXorMappedAddress) {
      const auto a = stun::decode_xor_mapped_address(attribute.value, message->transaction_id);
      if (a && !a->is_v6) return std::optional(ipv4(*a));
    } else if (attribute.type == stun::kMappedAddress) {
      const auto a = stun::decode_mapped_address(attribute.value);
      if (a && !a->is_v6) mapped = ipv4(*a);
    }
  }
  return std::optional(mapped);
}

void server_name(std::string_view text) {
  const auto name = session::parse_stun_server(text);
  if (!name) return;
  SORVAN_FUZZ_CHECK(!name->host.empty() && name->port != 0);
  SORVAN_FUZZ_CHECK(session::parse_stun_server(name->host + ":" + std::to_string(name->port)) ==
                    name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  const auto reading = session::read_binding_response(datagram, kOurs);
  if (!reading.matching) SORVAN_FUZZ_CHECK(!reading.address.has_value());
  if (const auto full = full_reading(datagram)) {
    SORVAN_FUZZ_CHECK(reading.matching);
    SORVAN_FUZZ_CHECK(reading.address == *full);
  }
  server_name(sorvan::fuzz::as_text(datagram));
  return 0;
}
