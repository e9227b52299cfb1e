#pragma once

#include <optional>

#include "rtc/socket_address.h"

namespace sorvan::session {

// The reflexive address worth offering as a server-reflexive candidate: not link-local, not
// multicast, not 0.0.0.0 or 255.255.255.255, and not the host candidate itself (a server on the
// same side of every NAT reports the socket's own address; offering it twice is redundant).
std::optional<rtc::SocketAddress> usable_reflexive_address(
    const std::optional<rtc::SocketAddress>& reflexive, const rtc::SocketAddress& local);

}  // namespace sorvan::session
