#pragma once

#include <optional>

#include "session/ipv4_endpoint.h"

namespace sorvan::session {

// The reflexive address worth offering as a server-reflexive candidate: not link-local, not
// multicast, not 0.0.0.0 or 255.255.255.255, and not the host candidate itself (a server on the
// same side of every NAT reports the socket's own address; offering it twice is redundant).
std::optional<Ipv4Endpoint> usable_reflexive_address(const std::optional<Ipv4Endpoint>& reflexive,
                                                     const Ipv4Endpoint& local);

}  // namespace sorvan::session
