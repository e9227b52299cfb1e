/*
 * Finds the first negotiated payload for a given mid and codec, so the list's order decides
 * between duplicates; the mid must match exactly, the codec name in any letter case.
 */
#include "whip/session_peer.h"

#include <algorithm>
#include <cctype>

namespace sorvan::whip {

namespace {
// The size test comes first because std::equal would otherwise run past a shorter b. std::tolower
// is undefined for negative values, hence the casts.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

std::optional<uint8_t> first_payload_type(std::span<const NegotiatedPayload> params,
                                          const std::string& mid, std::string_view codec) {
  for (const NegotiatedPayload& p : params) {
    if (p.mid == mid && same_name(p.codec, codec)) return p.payload_type;
  }
  return std::nullopt;
}

std::optional<std::string> first_format_parameters(std::span<const NegotiatedPayload> params,
                                                   const std::string& mid, std::string_view codec) {
  for (const NegotiatedPayload& p : params) {
    if (p.mid == mid && same_name(p.codec, codec)) return p.fmtp;
  }
  return std::nullopt;
}

}  // namespace sorvan::whip
