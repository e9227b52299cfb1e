#pragma once

// The program's only settings of its own: built in, not configurable at run time. Change them
// here and nowhere else.

#include <array>
#include <cstdint>
#include <string_view>

namespace sorvan::whip {

// Scheme and host of the web service; the WHIP endpoint and the viewer link derive from it.
inline constexpr std::string_view kServiceOrigin = "https://live.sorvan.example";

struct StunServer {
  std::string_view host;
  uint16_t port;
};

// Tried in order for the session's public address.
inline constexpr std::array<StunServer, 2> kStunServers{{
    {"stun1.live.sorvan.example", 3478},
    {"stun2.live.sorvan.example", 3478},
}};

struct DiscoveryTarget {
  std::array<uint8_t, 4> address;
  uint16_t port;
};

// Only connected to with UDP so that the system picks the outgoing interface; nothing is ever
// sent to them. Two public DNS resolvers, then one public web host.
inline constexpr std::array<DiscoveryTarget, 3> kDiscoveryTargets{{
    {{8, 8, 8, 8}, 53},
    {{9, 9, 9, 9}, 53},
    {{1, 1, 1, 1}, 80},
}};

}  // namespace sorvan::whip
