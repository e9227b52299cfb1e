#pragma once

#include <span>

#include "rtc/socket_address.h"
#include "whip/built_in_settings.h"

namespace sorvan::session {

// An address the system chose for the way out is usable unless it is 0.0.0.0 or loopback.
bool usable_outgoing_address(const rtc::SocketAddress& address);

// The outgoing interface's IPv4 address, found by connecting a UDP socket to each target in
// turn (a UDP connect sends nothing). 127.0.0.1 when no target gives a usable address.
rtc::SocketAddress discover_local_ipv4(
    std::span<const whip::DiscoveryTarget> targets = whip::kDiscoveryTargets);

}  // namespace sorvan::session
