/*
 * Runs a streaming session on the calling thread by moving data between the peer, the UDP socket,
 * the optional relays and the two media channels. Each pass of run() first drains the peer's
 * outputs, which also sets the next timer instant and handles its events, and then feeds in
 * datagrams, video and audio. Connecting opens the gate for media: until then, frames and packets
 * are taken from their channels and dropped. The first error noted in state_ ends the loop.
 * flush() is meant to follow run(), since it relies on the connection and error state that run()
 * leaves behind.
 */
#include "session/session_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "session/session_constants.h"

namespace sorvan::session {

namespace {

// Joins several lambdas into one visitor for std::visit. A variant alternative that no lambda
// accepts fails to compile, so a new kind of output or event can't be missed silently.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// Truncates rather than rounds: 59.9 s counts as 59, so a limit of 60 is met only once 60 full
// seconds have passed.
int64_t whole_seconds(base::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// Whole seconds and the remainder are converted separately, so the fraction keeps its precision in
// long sessions: 1,500,000,000 ns becomes 1 + 0.5.
double seconds_with_fraction(base::Clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

}  // namespace

double session_duration_seconds(const SessionLoopResult& state, base::Instant now,
                                bool final_record) {
  if (state.connected_at) return seconds_with_fraction(now - *state.connected_at);
  return final_record ? seconds_with_fraction(now - state.start) : 0.0;
}

// bitrate_ is built from the members params_ and shared_, because the parameters have been moved
// from by then; this needs both to stay declared before bitrate_. The objects passed by reference
// must outlive the loop. The instant given to silence_ is a placeholder that run() replaces.
SessionLoop::SessionLoop(SessionLoopParams params, SessionLoopShared shared, SessionPeer& peer,
                         const UdpSocket& socket, base::Receiver<media::EncodedVideoFrame>& video,
                         base::Receiver<media::AudioPacket>& audio, SessionOpusEncoder& opus,
                         base::TimeSource& clock)
    : params_(std::move(params)),
      shared_(std::move(shared)),
      peer_(peer),
      socket_(socket),
      video_(video),
      audio_(audio),
      opus_(opus),
      clock_(clock),
      bitrate_(params_.configured_bitrate, shared_.target_bitrate),
      silence_(base::Instant{}),
      receive_buffer_(kReceiveBufferBytes),
      opus_buffer_(kOpusOutputBufferBytes) {}

SessionLoopResult SessionLoop::run() {
  const base::Instant start = clock_.now();
  state_.start = start;
  last_status_ = start;
  next_timeout_ = start;
  silence_ = SilenceSchedule(start);

  while (!shared_.stop->load()) {
    // Cleared on each pass, so several estimates within one drain lead to a single
    // set_current_bitrate call with the latest target.
    target_changed_ = false;
    if (time_limit_reached(clock_.now())) break;

    bool end_loop = false;
    drain_outputs(end_loop);
    if (has_connected_ && !state_.error && !peer_.is_alive()) {
      // A live peer can end without a disconnected state of its own (the viewer closed DTLS):
      // for the session that is the connection lost all the same.
      shared_.telemetry->update([](StreamTelemetry& r) { r.ice_state = "disconnected"; });
      state_.error = kIceDisconnected;
    }
    // Checked after the drain, so that a connection made in this same pass counts as a lost one
    // above, not as one that never came about.
    if (!has_connected_ && !state_.error && !peer_.is_alive()) {
      // A peer that never connected did not end well: a wrong fingerprint, a failed handshake,
      // or ICE that found no path.
      const std::string reason = peer_.failure_reason();
      state_.error = reason.empty() ? std::string(kIceFailed) : reason;
    }
    if (end_loop || state_.error || !peer_.is_alive()) break;

    if (target_changed_) peer_.set_current_bitrate(bitrate_.target());

    bool work = receive_datagrams();
    // The call stands left of ||, so that it runs even when work is already true; the other way
    // round, incoming datagrams would hold back the media.
    work = move_video() || work;
    work = move_audio() || work;

    base::Instant now = clock_.now();
    if (now >= next_timeout_) {
      peer_.handle_timeout(now);
      work = true;
    }
    if (params_.relays) run_relays(now);
    now = clock_.now();
    if (now - last_status_ >= kStatusUpdatePeriod) {
      publish_status(now);
      last_status_ = now;
    }
    // Read again because the steps above take time. Media and datagrams don't wake the loop, so
    // the sleep is capped: with a timer 20 ms away it sleeps 1 ms, with one 0.4 ms away 0.4 ms. A
    // pass that did some work goes round again at once.
    now = clock_.now();
    if (!work && now < next_timeout_) {
      clock_.sleep_for(std::min<base::Clock::duration>(next_timeout_ - now, kMaxIdleSleep));
    }
  }
  state_.bwe_updates = bitrate_.updates();
  note_latency_split();
  state_.video_frames_sent = peer_.frames_sent(params_.video_mid);
  return state_;
}

// Polls the peer as run() does, but takes nothing more from the media channels. An event matches
// neither branch and is dropped. The loop ends when the queue is empty, the bound has passed, the
// peer is dead or polling fails; a polling failure here isn't recorded as the session's error.
SessionLoopResult SessionLoop::flush(base::Clock::duration bound) {
  const base::Instant end = clock_.now() + bound;
  // A lost or failed connection has no way out for what is queued.
  while (has_connected_ && !state_.error && peer_.is_alive() && peer_.queued_media_packets() > 0) {
    const base::Instant now = clock_.now();
    if (now >= end) break;
    auto output = peer_.poll_output(now);
    if (!output) break;
    if (auto* t = std::get_if<rtc::Transmit>(&*output)) {
      if (params_.relays && params_.relays->is_relayed(t->source)) {
        params_.relays->send(now, t->source, t->destination, t->contents);
      } else {
        (void)socket_.send_to(t->destination, t->contents);
      }
      latency_.progress(peer_.video_queue_counts(), clock_.now());
      continue;
    }
    if (auto* t = std::get_if<rtc::Timeout>(&*output)) {
      // The pacer's next release, or the stack's timers: wait for it, but not past the bound.
      receive_datagrams();
      const base::Instant after = clock_.now();
      if (after >= t->at) {
        peer_.handle_timeout(after);
      } else {
        clock_.sleep_for(
            std::min<base::Clock::duration>({t->at - after, end - after, kMaxIdleSleep}));
      }
    }
  }
  // Worked out again because frames may have left since run() returned its result.
  note_latency_split();
  state_.video_frames_sent = peer_.frames_sent(params_.video_mid);
  return state_;
}

// With a limit of 60, a connected session ends normally 60 s after connecting, while an
// unconnected one ends 72 s after the start with an error. Without a limit this check ends
// neither.
bool SessionLoop::time_limit_reached(base::Instant now) {
  if (!params_.max_seconds) return false;
  if (state_.connected_at)
    return whole_seconds(now - *state_.connected_at) >= int64_t{*params_.max_seconds};
  if (whole_seconds(now - state_.start) >=
      int64_t{*params_.max_seconds} + kIceConnectGraceSeconds) {
    state_.error = kIceTimedOut;
    return true;
  }
  return false;
}

void SessionLoop::handle_event(rtc::Event& event, bool& end_loop) {
  std::visit(Overloaded{
                 [&](rtc::Connected&) { on_connected(clock_.now()); },
                 [&](rtc::IceStateChange& change) {
                   const std::string_view state = rtc::ice::connection_state_name(change.state);
                   shared_.telemetry->update(
                       [&](StreamTelemetry& r) { r.ice_state = std::string(state); });
                   // Before the first connection this state is only published; run() then relies
                   // on the peer's own end to notice a failure.
                   if (change.state == rtc::ice::ConnectionState::disconnected && has_connected_) {
                     state_.error = kIceDisconnected;
                     // Doesn't cut the drain short: polling goes on to the next Timeout, and run()
                     // acts on the flag afterwards.
                     end_loop = true;
                   }
                 },
                 [&](rtc::EgressBitrateEstimate& e) {
                   if (bitrate_.handle_estimate(e.bits_per_second, clock_.now()))
                     target_changed_ = true;
                 },
                 [&](rtc::KeyframeRequest&) { shared_.keyframe_request->store(true); },
             },
             event);
}

// Polls until the peer returns a Timeout, the only way out besides an error. Its instant becomes
// next_timeout_, which run() compares with the clock to fire timers and to bound its sleep.
void SessionLoop::drain_outputs(bool& end_loop) {
  for (;;) {
    const base::Instant now = clock_.now();
    auto output = peer_.poll_output(now);
    if (!output) {
      state_.error = output.error();
      end_loop = true;
      return;
    }
    bool stop_polling = false;
    std::visit(Overloaded{
                   [&](rtc::Transmit& t) {
                     if (params_.relays && params_.relays->is_relayed(t.source)) {
                       params_.relays->send(now, t.source, t.destination, t.contents);
                     } else {
                       (void)socket_.send_to(t.destination, t.contents);
                     }
                     // Sampled after each packet, as the peer's queue counts may have moved, so
                     // that a frame's sending time is noted close to when it left.
                     latency_.progress(peer_.video_queue_counts(), clock_.now());
                   },
                   [&](rtc::Timeout& t) {
                     next_timeout_ = t.at;
                     stop_polling = true;
                   },
                   [&](rtc::Event& event) { handle_event(event, end_loop); },
               },
               *output);
    if (stop_polling) break;
  }
  // Relay traffic is handed to the UDP socket once, after the whole drain.
  if (params_.relays) params_.relays->flush(socket_);
}

// Needs params_.relays to be set, which run() checks.
void SessionLoop::run_relays(base::Instant now) {
  TurnRelays& relays = *params_.relays;
  // This relayed data doesn't come through receive_datagrams(). The peer gets it as if it had
  // arrived at the relayed address straight from the remote side.
  for (RelayedDatagram& d : relays.receive_streams(now))
    peer_.handle_datagram(d.peer, d.relayed, d.data, now);
  relays.handle_timeout(now);
  relays.flush(socket_);
  // Only the loss of the relay that carries the media ends the session; an earlier error is kept.
  if (relayed_in_use_ && !state_.error) {
    if (auto lost = relays.lost(*relayed_in_use_)) state_.error = *lost;
  }
}

void SessionLoop::on_connected(base::Instant now) {
  // move_video() drops everything before the first key frame, so one is requested right away.
  shared_.keyframe_request->store(true);
  const uint32_t target = bitrate_.target();
  shared_.telemetry->update([&](StreamTelemetry& r) {
    r.connected = true;
    r.state = "live";
    r.ice_state = "connected";
    r.bwe_enabled = true;
    r.bwe_target_bps = target;
  });
  has_connected_ = true;
  if (const auto pair = peer_.selected_pair()) {
    std::optional<std::string> transport;
    if (params_.relays && params_.relays->is_relayed(pair->local)) {
      // From now on the media goes over a channel: four bytes a packet instead of 36.
      params_.relays->bind_channel(now, pair->local, pair->remote);
      params_.relays->flush(socket_);
      relayed_in_use_ = pair->local;
      if (const auto t = params_.relays->transport_of(pair->local))
        transport = std::string(rtc::turn::transport_name(*t));
    }
    shared_.telemetry->update([&](StreamTelemetry& r) {
      r.candidate_type = pair->local_type;
      r.relay_transport = transport;
    });
  }
  // A second connection event must not move the media timeline or the time limit.
  if (!state_.connected_at) state_.connected_at = now;
  if (!media_base_) media_base_ = now;
}

// Returns whether anything was read. The cap per call lets media and timers have their turn under
// heavy incoming traffic.
bool SessionLoop::receive_datagrams() {
  const rtc::SocketAddress local = socket_.local_address();
  for (size_t i = 0; i < kMaxDatagramsPerIteration; ++i) {
    const auto received = socket_.receive(receive_buffer_);
    if (!received) return i > 0;
    // Datagrams from a TURN server go to the relays first. Only when they yield peer data is it
    // passed on, under the addresses it had beyond the relay; otherwise the datagram ends here.
    if (params_.relays && params_.relays->is_server(received->source)) {
      auto relayed = params_.relays->handle_datagram(
          clock_.now(), received->source,
          std::span<const uint8_t>(receive_buffer_.data(), received->size));
      if (relayed)
        peer_.handle_datagram(relayed->peer, relayed->relayed, relayed->data, clock_.now());
      continue;
    }
    peer_.handle_datagram(received->source, local,
                          std::span<const uint8_t>(receive_buffer_.data(), received->size),
                          clock_.now());
  }
  return true;
}

// Empties the channel on each call and returns true if it took any frame, even one it dropped.
bool SessionLoop::move_video() {
  bool work = false;
  for (;;) {
    base::Received<media::EncodedVideoFrame> received = video_.try_receive();
    if (received.status == base::ReceiveStatus::closed && shared_.video_failure && !state_.error) {
      // No more pictures will come: the session ends with the reason.
      if (auto failed = shared_.video_failure->get()) state_.error = kVideoFailed + *failed;
    }
    if (received.status != base::ReceiveStatus::item) return work;
    work = true;
    media::EncodedVideoFrame& frame = *received.item;
    // Frames are still taken while unconnected, so that no stale pictures wait in the channel for
    // the connection.
    if (!has_connected_) continue;
    // A viewer can't decode a picture that builds on ones it never got, so the request is repeated
    // with each frame dropped here.
    if (!keyframe_sent_ && !frame.is_keyframe) {
      shared_.keyframe_request->store(true);
      continue;
    }
    keyframe_sent_ = true;
    if (!peer_.has_sender(params_.video_mid)) continue;
    const std::optional<uint8_t> pt =
        first_payload_type(peer_.payload_params(), params_.video_mid, rtc::Codec::h264);
    if (!pt) continue;
    if (!media_base_) media_base_ = clock_.now();
    const VideoTimestamp ts = video_timeline_.next(frame.capture_time, *media_base_);
    if (peer_.write_media(params_.video_mid, MediaWrite{*pt, ts.instant, ts.rtp_time,
                                                        kVideoRtpClockRate, frame.data})) {
      bitrate_.record_sent(clock_.now(), frame.data.size());
      // A default encoded_time means the frame carries none; the capture time stands in, which
      // makes its capture-to-encoded share zero.
      const base::Instant encoded =
          frame.encoded_time == base::Instant{} ? frame.capture_time : frame.encoded_time;
      const VideoQueueCounts counts = peer_.video_queue_counts();
      latency_.written(frame.capture_time, encoded, counts);
      latency_.progress(counts, clock_.now());
    }
  }
}

// With audio off, silence is sent instead, at most one packet a call, and the result is false so
// that it doesn't keep the loop from sleeping.
bool SessionLoop::move_audio() {
  if (!params_.audio) {
    const base::Instant now = clock_.now();
    if (has_connected_ && silence_.take_due(now)) {
      static constexpr std::array<int16_t, media::kAudioPacketSamples> kSilence{};
      write_opus(kSilence, now);
    }
    return false;
  }
  bool work = false;
  for (;;) {
    base::Received<media::AudioPacket> received = audio_.try_receive();
    if (received.status != base::ReceiveStatus::item) return work;
    work = true;
    if (!has_connected_) continue;
    write_opus(received.item->samples, clock_.now());
  }
}

void SessionLoop::write_opus(std::span<const int16_t, media::kAudioPacketSamples> samples,
                             base::Instant now) {
  // Encoding comes before the sender and payload checks, so the encoder is fed each packet even if
  // that packet then can't be sent.
  const auto encoded = opus_.encode(samples, opus_buffer_);
  if (!encoded) return;
  if (!peer_.has_sender(params_.audio_mid)) return;
  const std::optional<uint8_t> pt =
      first_payload_type(peer_.payload_params(), params_.audio_mid, rtc::Codec::opus);
  if (!pt) return;
  if (!media_base_) media_base_ = now;
  const uint64_t rtp_time = audio_timeline_.timestamp_for(now, *media_base_);
  const std::vector<uint8_t> payload(opus_buffer_.begin(),
                                     opus_buffer_.begin() + static_cast<ptrdiff_t>(*encoded));
  // Derived back from the RTP time instead of using now, so that the two times handed to the peer
  // agree.
  const base::Instant wall = AudioRtpTimeline::instant_of(rtp_time, *media_base_);
  if (peer_.write_media(params_.audio_mid,
                        MediaWrite{*pt, wall, rtp_time, kAudioRtpClockRate, payload})) {
    ++state_.audio_packets_sent;
    // Advances the timeline only for packets the peer accepted.
    audio_timeline_.written();
  }
}

void SessionLoop::note_latency_split() {
  state_.capture_to_encoded_ms_mean = latency_.capture_to_encoded().mean_ms();
  state_.capture_to_encoded_ms_p95 = latency_.capture_to_encoded().p95_ms();
  state_.encoded_to_sent_ms_mean = latency_.encoded_to_sent().mean_ms();
  state_.encoded_to_sent_ms_p95 = latency_.encoded_to_sent().p95_ms();
}

void SessionLoop::publish_status(base::Instant now) {
  // Must come before the update, which reads these figures from state_.
  note_latency_split();
  const double duration = session_duration_seconds(state_, now, false);
  const uint32_t target = bitrate_.target();
  const uint64_t updates = bitrate_.updates();
  // v refers to the shared statistics, so the lock has to last until the update has copied them.
  std::lock_guard video_lock(shared_.video_stats->mutex);
  const media::VideoStats& v = shared_.video_stats->stats;
  shared_.telemetry->update([&](StreamTelemetry& r) {
    copy_video_stats(r, v);
    r.video_frames_sent = peer_.frames_sent(params_.video_mid);
    r.audio_packets_sent = state_.audio_packets_sent;
    r.bwe_enabled = true;
    r.bwe_target_bps = target;
    r.bwe_updates = updates;
    r.duration_seconds = duration;
    r.capture_to_encoded_ms_mean = state_.capture_to_encoded_ms_mean;
    r.capture_to_encoded_ms_p95 = state_.capture_to_encoded_ms_p95;
    r.encoded_to_sent_ms_mean = state_.encoded_to_sent_ms_mean;
    r.encoded_to_sent_ms_p95 = state_.encoded_to_sent_ms_p95;
  });
}

}  // namespace sorvan::session
