/*
 * Looks up negotiated payloads by media section and codec; both functions take the first match, so
 * type and parameters describe the same entry.
 */
#include "session/session_peer.h"

namespace sorvan::session {

std::optional<uint8_t> first_payload_type(std::span<const NegotiatedPayload> params,
                                          const std::string& mid, rtc::Codec codec) {
  for (const NegotiatedPayload& p : params) {
    if (p.mid == mid && p.codec == codec) return p.payload_type;
  }
  return std::nullopt;
}

// An empty string means a match without parameters, nullopt no match.
std::optional<std::string> first_format_parameters(std::span<const NegotiatedPayload> params,
                                                   const std::string& mid, rtc::Codec codec) {
  for (const NegotiatedPayload& p : params) {
    if (p.mid == mid && p.codec == codec) return p.fmtp;
  }
  return std::nullopt;
}

}  // namespace sorvan::session
