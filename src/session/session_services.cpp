/*
 * Fills a SessionServices record with the real network, media and clock implementations, which the
 * session then reaches through callables.
 */
#include "audio/audio_capture.h"
#include "session/session.h"
#include "session/session_peer_rtc.h"
#include "video/video_pipeline.h"

namespace sorvan::session {

SessionServices default_session_services() {
  SessionServices s;
  s.discovery_targets.assign(whip::kDiscoveryTargets.begin(), whip::kDiscoveryTargets.end());
  s.stun_servers = built_in_stun_servers();
  s.set_up_peer = set_up_rtc_peer;
  s.whip_post = [](const std::string& url, const std::string& offer, const std::string& token) {
    return whip::whip_post(url, offer, {}, token);
  };
  // The result is discarded, so a failed delete does not reach the caller.
  s.whip_delete = [](const std::string& origin, const std::string& location,
                     const std::string& token) {
    (void)whip::whip_delete(origin, location, {}, token);
  };
  // A video thread that ends with an error leaves it for the session, which then ends too.
  s.run_video = [](media::VideoPipelineArgs args) {
    // Copied before args is moved away; the shared pointer keeps the failure slot alive until the
    // error is written. It may be null, and then the error is dropped.
    const std::shared_ptr<media::ProducerFailure> failure = args.failure;
    auto ended = video::run_video_pipeline(std::move(args));
    if (!ended && failure) failure->set(ended.error().diagnostic());
  };
  s.run_audio = [](base::Sender<media::AudioPacket> sender, media::SharedFlag stop, uint32_t pid) {
    audio::run_audio_capture(std::move(sender), std::move(stop), pid);
  };
  s.clock = std::make_shared<base::SystemTime>();
  return s;
}

}  // namespace sorvan::session
