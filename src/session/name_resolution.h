#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rtc/socket_address.h"

namespace sorvan::session {

// The first IPv4 address the name resolves to, in the resolver's order; addresses of other
// families are skipped. nullopt when resolution fails or gives no IPv4 address.
std::optional<rtc::SocketAddress> resolve_first_ipv4(const std::string& host, uint16_t port);

}  // namespace sorvan::session
