#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtp/header_extensions.h"
#include "rtc/sdp/candidate.h"
#include "rtc/sdp/codec.h"
#include "rtc/sdp/fingerprint.h"
#include "rtc/sdp/session_description.h"

namespace sorvan::rtc::sdp {

// One send-only section of our offer.
struct SendSection {
  MediaKind kind = MediaKind::video;
  std::string mid;       // "0", "1", ...
  std::string track_id;  // msid track: "sorvan-video"
  uint32_t ssrc = 0;
  std::optional<uint32_t> rtx_ssrc;     // announced with a=ssrc-group:FID when set
  std::vector<CodecParameters> codecs;  // offer order; default_video_codecs() and the like
};

struct OfferParameters {
  uint64_t session_id = 0;            // o= session id; any number that differs between sessions
  std::string ice_ufrag;              // at least 4 characters
  std::string ice_pwd;                // at least 22 characters
  Fingerprint fingerprint;            // sha-256 of our certificate
  std::vector<Candidate> candidates;  // written into the first section (bundled)
  std::string stream_id;              // one msid stream for all tracks
  std::string cname;
  rtp::ExtensionIds extensions = rtp::kDefaultExtensionIds;  // same ids in every section
  std::vector<SendSection> sections;
};

// The offer awaiting its answer: what we asked for, and the text we sent.
struct Offer {
  OfferParameters parameters;
  SessionDescription description;
  std::string text;
};

// Full ICE with all candidates in the offer (no trickle), setup actpass, rtcp-mux and
// rtcp-mux-only, rtcp-rsize, max-bundle over every section.
SessionDescription build_offer_description(const OfferParameters& parameters);
Offer make_offer(OfferParameters parameters);

}  // namespace sorvan::rtc::sdp
