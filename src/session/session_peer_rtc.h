#pragma once

#include <expected>
#include <string>

#include "session/session_peer.h"

namespace sorvan::session {

inline constexpr const char* kStreamId = "sorvan-stream";
inline constexpr const char* kVideoTrackId = "sorvan-video";
inline constexpr const char* kAudioTrackId = "sorvan-audio";

// Builds the WebRTC peer in the stack's order: codecs H.264 then Opus, bandwidth estimation
// starting at the configured bitrate, the host candidate, the reflexive one when given, the
// video then the audio section, and the offer.
std::expected<PeerSetup, std::string> set_up_rtc_peer(const PeerSetupParams& params);

}  // namespace sorvan::session
