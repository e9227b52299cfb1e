/*
 * Adapts an rtc::Peer to the session's SessionPeer interface and builds that peer together with
 * its SDP offer. Setup runs in a fixed order: codecs and bandwidth estimation, build, local
 * candidates, the two media sections, then apply, which yields the offer text and a pending offer.
 * The text goes to the caller in PeerSetup, while the pending offer stays in the adapter until
 * accept_answer pairs it with the server's answer. From then on the caller drives the adapter with
 * datagrams, timeouts and poll_output, passing the current instant.
 */
#include "session/session_peer_rtc.h"

#include <fmt/format.h>

#include <utility>

#include "base/text.h"
#include "rtc/peer.h"
#include "whip/whip_http.h"

namespace sorvan::session {
namespace {

// A diagnostic can quote the server's answer: escaped and cut like any text from outside.
std::string shown(std::string_view diagnostic) {
  return base::printable_excerpt(diagnostic, whip::kMaxShownErrorBodyBytes);
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

class RtcSessionPeer final : public SessionPeer {
 public:
  RtcSessionPeer(rtc::Peer peer, rtc::PendingOffer pending, std::string video_mid,
                 std::string audio_mid)
      : peer_(std::move(peer)),
        pending_(pending),
        video_mid_(std::move(video_mid)),
        audio_mid_(std::move(audio_mid)) {}

  std::expected<void, std::string> accept_answer(const std::string& answer_sdp) override {
    // Parsing and acceptance fail separately, so the message tells an unreadable answer from one
    // the peer refused.
    auto answer = rtc::SdpAnswer::from_sdp_string(answer_sdp);
    if (!answer)
      return std::unexpected(
          fmt::format("Failed to parse WHIP SDP answer: {}", shown(answer.error().diagnostic())));
    if (auto accepted = peer_.accept_answer(pending_, *answer); !accepted) {
      return std::unexpected(fmt::format("Failed to accept WHIP SDP answer: {}",
                                         shown(accepted.error().diagnostic())));
    }
    // Warnings go to stderr and do not fail the answer.
    for (const std::string& warning : peer_.take_warnings())
      fmt::print(stderr, "[sorvan-native] {}\n", warning);
    return {};
  }

  std::expected<rtc::Output, std::string> poll_output(base::Instant now) override {
    auto output = peer_.poll_output(now);
    if (!output)
      return std::unexpected(fmt::format("WebRTC poll_output failed: {}", output.error()));
    // A plain *output is an lvalue, so without the move the Output would be copied into the
    // returned expected.
    return std::move(*output);
  }

  // The destination is the local address the datagram arrived at. The result is dropped, so the
  // caller checks the peer's health through is_alive and failure_reason.
  void handle_datagram(const rtc::SocketAddress& source, const rtc::SocketAddress& destination,
                       std::span<const uint8_t> bytes, base::Instant now) override {
    (void)peer_.handle_input(
        now, rtc::Input{rtc::Receive{rtc::Protocol::udp, source, destination, bytes}});
  }

  void handle_timeout(base::Instant now) override {
    (void)peer_.handle_input(now, rtc::Input{rtc::TimeoutTick{}});
  }

  bool is_alive() const override { return peer_.is_alive(); }
  std::string failure_reason() const override { return peer_.failure(); }

  // The writer is looked up anew on each call and not cached, so the answer follows the peer's
  // present state.
  bool has_sender(const std::string& mid) override { return peer_.writer(mid).has_value(); }

  std::vector<NegotiatedPayload> payload_params() override {
    std::vector<NegotiatedPayload> out;
    // Video payloads come first in the list, and a mid without a writer adds nothing.
    for (const std::string& mid : {video_mid_, audio_mid_}) {
      auto writer = peer_.writer(mid);
      if (!writer) continue;
      for (const rtc::PayloadParams& p : writer->payload_params())
        out.push_back({p.payload_type, mid, p.codec, p.fmtp});
    }
    return out;
  }

  // False means that the mid has no writer or that the writer refused the frame. The media time is
  // rtp_time in ticks of clock_rate: 3000 ticks at 90000 per second are a thirtieth of a second.
  bool write_media(const std::string& mid, const MediaWrite& frame) override {
    auto writer = peer_.writer(mid);
    if (!writer) return false;
    return writer
        ->write(frame.payload_type, frame.wall_clock,
                rtc::MediaTime{frame.rtp_time, frame.clock_rate}, frame.payload)
        .has_value();
  }

  VideoQueueCounts video_queue_counts() override { return peer_.video_queue_counts(); }

  void set_current_bitrate(uint32_t bits_per_second) override {
    if (auto bwe = peer_.bwe()) bwe->set_current_bitrate(bits_per_second);
  }

  size_t queued_media_packets() override { return peer_.queued_media_packets(); }

  // Zero also stands for a mid without a writer.
  uint64_t frames_sent(const std::string& mid) override {
    auto writer = peer_.writer(mid);
    return writer ? writer->frames_sent() : 0;
  }

  std::optional<SelectedPairInfo> selected_pair() const override {
    const auto pair = peer_.selected_pair();
    if (!pair) return std::nullopt;
    return SelectedPairInfo{pair->local, pair->remote,
                            std::string(rtc::ice::candidate_type_name(pair->local_type))};
  }

  bool add_relayed_candidate(const rtc::SocketAddress& relayed,
                             const rtc::SocketAddress& mapped) override {
    return peer_.add_local_candidate(rtc::LocalCandidate::relayed(relayed, mapped)).has_value();
  }

 private:
  rtc::Peer peer_;
  // Made by apply() along with the offer text; accept_answer needs it to match the answer to that
  // offer.
  rtc::PendingOffer pending_;
  std::string video_mid_;
  std::string audio_mid_;
};

}  // namespace

std::expected<PeerSetup, std::string> set_up_rtc_peer(const PeerSetupParams& params) {
  rtc::PeerConfig config = rtc::PeerConfig::defaults();
  // Codecs are cleared first, so that the offer carries these two and none of the defaults.
  config.clear_codecs().enable_h264().enable_opus();
  config.enable_bwe(params.bitrate);
  // Read beside the set-up instant: receivers compare sender-report times with their clock.
  config.wall_clock = std::chrono::system_clock::now();
  auto peer = config.build(params.now);
  if (!peer)
    return std::unexpected(fmt::format("Failed to create the WebRTC peer: {}", peer.error()));
  if (auto bwe = peer->bwe()) {
    bwe->set_current_bitrate(params.bitrate);
    bwe->set_desired_bitrate(0);
  }
  const rtc::SocketAddress local = params.local;
  // Checked before any candidate goes in: with relay_only the loop below would add nothing and the
  // offer would name no address at all.
  if (params.relay_only && params.relayed.empty()) {
    return std::unexpected(std::string("Relayed candidates only, but no TURN allocation"));
  }
  // Relayed first: with relay_only they are all there is, and otherwise the lowest priority
  // keeps them last whatever the order.
  for (const RelayedCandidate& r : params.relayed) {
    // The related address is the one the TURN server saw us at; relayed candidates alone are
    // also for privacy, so then it names nothing (0.0.0.0:0).
    const rtc::SocketAddress related =
        params.relay_only ? rtc::SocketAddress::v4(0, 0, 0, 0, 0) : r.mapped;
    if (auto added = peer->add_local_candidate(rtc::LocalCandidate::relayed(r.relayed, related));
        !added) {
      return std::unexpected(
          fmt::format("Failed to add relayed candidate: {}", added.error().reason));
    }
  }
  if (params.relay_only) {
    // No host or reflexive candidate: the offer names the relays alone.
  } else if (auto added = peer->add_local_candidate(rtc::LocalCandidate::host(local)); !added) {
    return std::unexpected(fmt::format("Failed to add host candidate: {}", added.error().reason));
  }
  // With relay_only this candidate is barred too, since it would show the public address. Unlike a
  // refused host candidate, a refused one here does not end the setup.
  if (params.reflexive && !params.relay_only) {
    // A reflexive address the stack refuses is left out without a word.
    (void)peer->add_local_candidate(
        rtc::LocalCandidate::server_reflexive(*params.reflexive, local));
  }
  // Candidates go in before this point because apply() below produces the offer text that names
  // them.
  rtc::SdpChange change = peer->sdp_api();
  std::string video_mid =
      change.add_media(rtc::MediaKind::video, rtc::Direction::send_only, kStreamId, kVideoTrackId);
  std::string audio_mid =
      change.add_media(rtc::MediaKind::audio, rtc::Direction::send_only, kStreamId, kAudioTrackId);
  auto offer = change.apply();
  if (!offer)
    return std::unexpected(std::string("The WebRTC stack failed to generate an SDP offer"));
  PeerSetup setup;
  setup.offer_sdp = std::move(offer->first.text);
  // The mids are copied here before the moves below; the other way round, the setup would receive
  // moved-from strings.
  setup.video_mid = video_mid;
  setup.audio_mid = audio_mid;
  setup.peer = std::make_unique<RtcSessionPeer>(std::move(*peer), offer->second,
                                                std::move(video_mid), std::move(audio_mid));
  return setup;
}

}  // namespace sorvan::session
