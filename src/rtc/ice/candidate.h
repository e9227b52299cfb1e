#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtc/socket_address.h"

namespace sorvan::rtc::ice {

enum class CandidateType { host, server_reflexive, peer_reflexive, relay };

// One of our transport addresses (or the peer's). `base` is where we really send from: the
// host address itself, or the host address behind a server-reflexive one.
struct Candidate {
  CandidateType type = CandidateType::host;
  SocketAddress address;
  SocketAddress base;
  uint32_t priority = 0;
  std::string foundation;
};

// RFC 8445 §5.1.2.1 type preferences: host 126, peer-reflexive 110, server-reflexive 100, relay 0.
uint8_t type_preference(CandidateType type);
uint32_t candidate_priority(CandidateType type, uint16_t local_preference = 65535,
                            uint8_t component = 1);
// RFC 8445 §6.1.2.3, G the controlling side's candidate priority.
uint64_t pair_priority(uint32_t controlling, uint32_t controlled);

std::string_view candidate_type_name(CandidateType type);  // "host", "srflx", "prflx", "relay"

}  // namespace sorvan::rtc::ice
