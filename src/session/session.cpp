#include "session/session.h"

#include <fmt/core.h>

#include <thread>

#include "session/candidate_rules.h"
#include "session/local_address.h"
#include "session/opus_encoder.h"
#include "session/session_constants.h"
#include "session/session_loop.h"
#include "session/session_rules.h"
#include "session/turn_relays.h"
#include "session/udp_socket.h"
#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace sorvan::session {

namespace {

// A producer thread that could not be created is treated as one that produced nothing.
std::optional<std::thread> start_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    fmt::print(stderr, "[sorvan-native] could not start a producer thread: {}\n", e.what());
    return std::nullopt;
  }
}

void warn(std::string_view line) {
  fmt::print(stderr, "[sorvan-native] warning: {}\n", line);
}

// The service's TURN servers (Link headers of the answer), for this session only: allocated
// now and added to the checks. Nothing of it is fatal.
void use_service_relays(const whip::WhipResponse& answer, const UdpSocket& socket,
                        base::TimeSource& clock, SessionPeer& peer, TurnRelays& relays) {
  whip::IceServerLinks links = whip::parse_ice_server_links(answer.links);
  for (const std::string& w : links.warnings)
    warn(fmt::format("ignoring an ice-server link: {}", w));
  if (links.servers.empty()) return;
  std::vector<std::string> errors;
  TurnRelays more = TurnRelays::gather(socket, links.servers, clock, kTurnGatherBound, errors);
  for (const std::string& e : errors) warn(fmt::format("the service's TURN server: {}", e));
  for (const RelayAllocation& a : more.allocations())
    (void)peer.add_relayed_candidate(a.relayed, a.mapped);
  relays.adopt(std::move(more));
}

StreamTelemetry final_record(const StreamTelemetry& snapshot, const media::VideoStats& video,
                             const SessionLoopResult& loop, uint32_t target, base::Instant now) {
  StreamTelemetry r = snapshot;
  r.state = loop.error ? "error" : "stopped";
  copy_video_stats(r, video);
  r.video_frames_sent = loop.video_frames_sent;
  r.audio_packets_sent = loop.audio_packets_sent;
  r.duration_seconds = session_duration_seconds(loop, now, true);
  r.bwe_enabled = true;
  r.bwe_target_bps = target;
  r.bwe_updates = loop.bwe_updates;
  r.last_error = loop.error;
  r.capture_to_encoded_ms_mean = loop.capture_to_encoded_ms_mean;
  r.capture_to_encoded_ms_p95 = loop.capture_to_encoded_ms_p95;
  r.encoded_to_sent_ms_mean = loop.encoded_to_sent_ms_mean;
  r.encoded_to_sent_ms_p95 = loop.encoded_to_sent_ms_p95;
  return r;
}

}  // namespace

std::expected<StreamTelemetry, std::string> run_session(StreamConfig config,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        SharedTelemetryPtr telemetry) {
  return run_session(std::move(config), std::move(stop), std::move(telemetry),
                     default_session_services());
}

std::expected<StreamTelemetry, std::string> run_session(StreamConfig config,
                                                        std::shared_ptr<std::atomic<bool>> stop,
                                                        SharedTelemetryPtr telemetry,
                                                        SessionServices services) {
  base::TimeSource& clock = *services.clock;

  // Room and URL.
  const std::string room = whip::sanitize_room(config.room);
  // A full endpoint URL stands for the origin + room rule; its resource then lives under its
  // own origin.
  const std::string origin = config.whip_url.empty()
                                 ? whip::choose_origin(config.origin)
                                 : std::string(whip::url_origin(config.whip_url));
  if (auto usable = whip::check_origin(origin); !usable) return std::unexpected(usable.error());
  const std::string url =
      config.whip_url.empty() ? whip::build_whip_url(origin, room) : config.whip_url;

  {
    StreamTelemetry start = initial_telemetry();
    start.state = "connecting";
    start.room = room;
    start.width = config.width;
    start.height = config.height;
    telemetry->replace(std::move(start));
  }

  // Local address, socket and public address.
  const rtc::SocketAddress local_ip = discover_local_ipv4(services.discovery_targets);
  auto opened = UdpSocket::open_session_socket(local_ip);
  if (!opened) return std::unexpected(opened.error());
  std::optional<UdpSocket> socket(std::move(*opened));
  // Relayed candidates alone offer no reflexive one: no STUN server learns of the session.
  // The query leaves the socket non-blocking, as the rest needs it.
  std::optional<rtc::SocketAddress> reflexive;
  if (config.relay_only) {
    socket->set_non_blocking();
  } else {
    reflexive = query_reflexive_address(*socket, services.stun_servers);
  }

  // Relayed addresses, gathered before the offer as the reflexive one is.
  TurnRelays relays;
  if (config.relay_only && config.turn_servers.empty())
    return std::unexpected(std::string("--relay-only needs a TURN server (--turn)"));
  if (!config.turn_servers.empty()) {
    std::vector<std::string> errors;
    relays = TurnRelays::gather(*socket, config.turn_servers, clock, kTurnGatherBound, errors);
    if (relays.empty()) return std::unexpected(errors.front());
    for (const std::string& e : errors) warn(e);
  }

  // Peer, candidates and offer; then WHIP.
  PeerSetupParams peer_params{config.bitrate, socket->local_address(),
                              usable_reflexive_address(reflexive, socket->local_address()),
                              clock.now()};
  for (const RelayAllocation& a : relays.allocations())
    peer_params.relayed.push_back(RelayedCandidate{a.relayed, a.mapped});
  peer_params.relay_only = config.relay_only;
  auto setup = services.set_up_peer(peer_params);
  if (!setup) return std::unexpected(setup.error());
  SessionPeer& peer = *setup->peer;
  auto answer = services.whip_post(url, setup->offer_sdp, config.whip_token);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->location_warning.empty())
    fmt::print(stderr, "[sorvan-native] {}\n", answer->location_warning);
  if (!config.relay_only) use_service_relays(*answer, *socket, clock, peer, relays);
  if (auto accepted = peer.accept_answer(answer->body); !accepted)
    return std::unexpected(accepted.error());

  telemetry->update([&](StreamTelemetry& r) {
    r.whip_status_code = answer->status;
    r.whip_location = answer->location.value_or("");
    r.state = "ice_connecting";
  });

  // Producers.
  auto producer_stop = std::make_shared<std::atomic<bool>>(false);
  auto keyframe_request = std::make_shared<std::atomic<bool>>(false);
  auto target_bitrate = std::make_shared<std::atomic<uint32_t>>(config.bitrate);
  auto [video_sender, video_receiver] =
      base::make_bounded_channel<media::EncodedVideoFrame>(media::kVideoChannelCapacity);
  auto video_stats = std::make_shared<media::SharedVideoStats>();
  media::VideoPipelineArgs video_args = video_pipeline_args(config, std::move(video_sender));
  video_args.stats = video_stats;
  video_args.producer_stop = producer_stop;
  video_args.keyframe_request = keyframe_request;
  video_args.target_bitrate = target_bitrate;
  auto video_failure = std::make_shared<media::ProducerFailure>();
  video_args.failure = video_failure;
  // The answer is in: the encoder starts in the profile it chose.
  video_args.h264_fmtp =
      first_format_parameters(peer.payload_params(), setup->video_mid, rtc::Codec::h264);
  std::optional<std::thread> video_thread = start_thread(
      [run = services.run_video, args = std::make_shared<media::VideoPipelineArgs>(
                                     std::move(video_args))] { run(std::move(*args)); });
  auto [audio_sender, audio_receiver] =
      base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
  std::optional<std::thread> audio_thread;
  if (config.audio) {
    audio_thread = start_thread(
        [run = services.run_audio,
         sender = std::make_shared<base::Sender<media::AudioPacket>>(std::move(audio_sender)),
         producer_stop, pid = config.pid] { run(std::move(*sender), producer_stop, pid); });
  }

  auto opus = SessionOpusEncoder::create();
  if (!opus) {
    // Closing the receiving ends ends each producer at its next offer; nobody waits for them.
    video_receiver.close();
    audio_receiver.close();
    if (video_thread) video_thread->detach();
    if (audio_thread) audio_thread->detach();
    return std::unexpected(opus.error());
  }

  SessionLoop loop(
      SessionLoopParams{config.max_seconds, config.audio, config.bitrate, setup->video_mid,
                        setup->audio_mid, relays.empty() ? nullptr : &relays},
      SessionLoopShared{stop, keyframe_request, target_bitrate, video_stats, telemetry,
                        video_failure},
      peer, *socket, video_receiver, audio_receiver, *opus, clock);
  (void)loop.run();

  // Teardown: producers first, so that nothing is written after the resource is gone; then
  // what the pacer still holds, so that the viewer's last picture is whole.
  producer_stop->store(true);
  if (video_thread) video_thread->join();
  if (audio_thread) audio_thread->join();
  const SessionLoopResult result = loop.flush(kTeardownFlushBound);
  if (answer->location)
    // The token stays with the origin it was given for, as the POST's redirects keep it.
    services.whip_delete(std::string(whip::resource_origin(*answer, origin)), *answer->location,
                         answer->redirected_origin ? std::string() : config.whip_token);
  media::VideoStats video_copy;
  {
    std::lock_guard lock(video_stats->mutex);
    video_copy = video_stats->stats;
  }
  const StreamTelemetry last =
      final_record(telemetry->snapshot(), video_copy, result, target_bitrate->load(), clock.now());
  telemetry->replace(last);
  setup->peer.reset();
  relays.close(clock.now(), *socket);
  socket.reset();  // last, after the peer
  if (result.error) return std::unexpected(*result.error);
  return last;
}

}  // namespace sorvan::session
