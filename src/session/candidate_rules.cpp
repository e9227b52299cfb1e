#include "session/candidate_rules.h"

namespace sorvan::session {

std::optional<Ipv4Endpoint> usable_reflexive_address(const std::optional<Ipv4Endpoint>& reflexive,
                                                     const Ipv4Endpoint& local) {
  if (!reflexive) return std::nullopt;
  const Ipv4Address& a = reflexive->address;
  if (a.is_link_local() || a.is_multicast() || a.is_unspecified() || a.is_broadcast())
    return std::nullopt;
  if (*reflexive == local) return std::nullopt;
  return reflexive;
}

}  // namespace sorvan::session
