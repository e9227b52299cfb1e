#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/rtp/header_extensions.h"
#include "rtc/sdp/candidate.h"
#include "rtc/sdp/codec.h"
#include "rtc/sdp/fingerprint.h"
#include "rtc/sdp/offer.h"
#include "rtc/sdp/session_description.h"

namespace sorvan::rtc::sdp {

enum class SetupRole { active, passive };

// What the answer settled for one of our sections.
struct NegotiatedSection {
  std::string mid;
  MediaKind kind = MediaKind::video;
  bool rejected = false;  // port 0: nothing is sent on it
  // The formats the answer accepted, in the answer's order of preference, with the answer's
  // payload types, fmtp, RTX payload type and feedback; only formats we offered.
  std::vector<CodecParameters> codecs;
  rtp::ExtensionIds extensions;  // ids from the answer; 0 where it dropped the extension
  uint32_t ssrc = 0;             // ours, from the offer
  std::optional<uint32_t> rtx_ssrc;
};

struct NegotiatedAnswer {
  std::string ice_ufrag;
  std::string ice_pwd;
  bool ice_lite = false;
  std::vector<Candidate> candidates;  // of every section, in order, duplicates dropped
  bool end_of_candidates = false;
  Fingerprint fingerprint;
  SetupRole setup = SetupRole::active;      // the peer's role: active = the peer is the DTLS client
  std::vector<NegotiatedSection> sections;  // in offer order
  // Lines passed over without failing: malformed candidates, formats we did not offer, ...
  std::vector<Error> ignored;
};

// Checks the answer against the offer: same sections in the same order, ICE credentials,
// a fingerprint, setup active or passive, rtcp-mux, and at least one accepted format per
// section that is not rejected. Errors name the answer's line where one is at fault.
std::expected<NegotiatedAnswer, Error> accept_answer(const Offer& offer,
                                                     const SessionDescription& answer);
std::expected<NegotiatedAnswer, Error> accept_answer(const Offer& offer,
                                                     std::string_view answer_text);

}  // namespace sorvan::rtc::sdp
