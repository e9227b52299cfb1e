/*
 * Computes the numbers that rank ICE candidates and candidate pairs, and the names of the
 * candidate types, all as pure functions without shared state.
 */
#include "rtc/ice/candidate.h"

#include <algorithm>

namespace sorvan::rtc::ice {

uint8_t type_preference(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return 126;
    case CandidateType::peer_reflexive:
      return 110;
    case CandidateType::server_reflexive:
      return 100;
    case CandidateType::relay:
      return 0;
  }
  return 0;
}

uint32_t candidate_priority(CandidateType type, uint16_t local_preference, uint8_t component) {
  // The three fields never overlap: a host with preference 65535 and component 1 gives 126 << 24,
  // 65535 << 8 and 255, together 2130706431.
  return (uint32_t{type_preference(type)} << 24) | (uint32_t{local_preference} << 8) |
         (256u - component);
}

uint64_t pair_priority(uint32_t controlling, uint32_t controlled) {
  const uint64_t low = std::min(controlling, controlled);
  const uint64_t high = std::max(controlling, controlled);
  // Swapping the two sides changes only the last bit.
  return (low << 32) + 2 * high + (controlling > controlled ? 1 : 0);
}

std::string_view candidate_type_name(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return "host";
    case CandidateType::server_reflexive:
      return "srflx";
    case CandidateType::peer_reflexive:
      return "prflx";
    case CandidateType::relay:
      return "relay";
  }
  return "host";
}

}  // namespace sorvan::rtc::ice
