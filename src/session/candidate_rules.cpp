#include "session/candidate_rules.h"

namespace sorvan::session {

std::optional<rtc::SocketAddress> usable_reflexive_address(
    const std::optional<rtc::SocketAddress>& reflexive, const rtc::SocketAddress& local) {
  if (!reflexive) return std::nullopt;
  const rtc::SocketAddress& a = *reflexive;
  if (a.is_link_local() || a.is_multicast() || a.is_unspecified() || a.is_broadcast())
    return std::nullopt;
  if (*reflexive == local) return std::nullopt;
  return reflexive;
}

}  // namespace sorvan::session
