#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bounded_channel.h"
#include "base/clock.h"
#include "media/producer_contracts.h"
#include "session/session_peer.h"
#include "session/stream_config.h"
#include "session/stream_telemetry.h"
#include "session/stun_query.h"
#include "whip/built_in_settings.h"
#include "whip/whip_http.h"

namespace sorvan::session {

// The parts of a session that reach outside it. The defaults are the real ones; tests replace
// some with scripted ones.
struct SessionServices {
  std::vector<whip::DiscoveryTarget> discovery_targets;
  std::vector<StunServerName> stun_servers;  // the push test's --stun replaces them
  std::function<std::expected<PeerSetup, std::string>(const PeerSetupParams&)> set_up_peer;
  // `token` is the access token (blank: none), sent as a bearer token.
  std::function<std::expected<whip::WhipResponse, std::string>(
      const std::string& url, const std::string& offer, const std::string& token)>
      whip_post;
  // Best effort: the session ignores its outcome.
  std::function<void(const std::string& origin, const std::string& location,
                     const std::string& token)>
      whip_delete;
  std::function<void(media::VideoPipelineArgs)> run_video;
  std::function<void(base::Sender<media::AudioPacket>, media::SharedFlag stop, uint32_t pid)>
      run_audio;
  std::shared_ptr<base::TimeSource> clock;
};

// The real services: the built-in discovery targets and STUN servers, the WebRTC stack, HTTP,
// the video pipeline and loopback sound capture.
SessionServices default_session_services();

// One complete streaming session; blocks until it is over. The stop flag may be set from any
// thread. Returns the final status record, or the error text that ended the session.
std::expected<StreamTelemetry, std::string> run_session(StreamConfig config,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        SharedTelemetryPtr telemetry);
std::expected<StreamTelemetry, std::string> run_session(StreamConfig config,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        SharedTelemetryPtr telemetry,
                                                        SessionServices services);

}  // namespace sorvan::session
