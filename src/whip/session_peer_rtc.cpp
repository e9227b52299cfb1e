/*
 * Builds a WebRTC peer with its SDP offer and wraps it as a SessionPeer, translating between the
 * session's own types and the rtc ones. set_up_rtc_peer adds the candidates and two send-only
 * tracks, then hands peer, pending offer and mids to RtcSessionPeer. The remote answer has to go
 * through accept_answer to complete that offer. From then on the caller drives the peer, feeding
 * in datagrams and timeouts and polling for output, with the current time passed in as an
 * argument.
 */
#include "whip/session_peer_rtc.h"

#include <fmt/format.h>

#include <utility>

#include "rtc/peer.h"

namespace sorvan::whip {
namespace {

rtc::SocketAddress to_socket_address(const Ipv4Endpoint& e) {
  const auto& o = e.address.octets;
  return rtc::SocketAddress::v4(o[0], o[1], o[2], o[3], e.port);
}

// Takes the first four bytes as an IPv4 address without looking at is_v6, which is why
// selected_pair turns IPv6 pairs away before converting.
Ipv4Endpoint to_endpoint(const rtc::SocketAddress& a) {
  Ipv4Endpoint e;
  for (size_t i = 0; i < 4; ++i) e.address.octets[i] = a.ip[i];
  e.port = a.port;
  return e;
}

// H264 and Opus get fixed spellings; for another codec the break leads to the name the stack
// itself holds.
std::string codec_word(const rtc::PayloadParams& p) {
  switch (p.codec) {
    case rtc::Codec::h264:
      return "H264";
    case rtc::Codec::opus:
      return "opus";
    case rtc::Codec::other:
      break;
  }
  return p.codec_name;
}

// Joins several lambdas into one callable, so std::visit picks the one that fits the alternative
// held. An alternative that no lambda accepts is a compile error, which shows where a new rtc
// event needs handling.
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

  // The text is parsed first, so a malformed answer never reaches the peer. pending_ then ties the
  // parsed answer to the offer made during setup.
  std::expected<void, std::string> accept_answer(const std::string& answer_sdp) override {
    auto answer = rtc::SdpAnswer::from_sdp_string(answer_sdp);
    if (!answer)
      return std::unexpected(
          fmt::format("Failed to parse WHIP SDP answer: {}", answer.error().diagnostic()));
    if (auto accepted = peer_.accept_answer(pending_, *answer); !accepted) {
      return std::unexpected(
          fmt::format("Failed to accept WHIP SDP answer: {}", accepted.error().diagnostic()));
    }
    return {};
  }

  // Turns one output of the stack into its session counterpart per call. An event is itself a
  // variant, so it needs a second visit inside the first.
  std::expected<PeerOutput, std::string> poll_output(base::Instant now) override {
    auto output = peer_.poll_output(now);
    if (!output)
      return std::unexpected(fmt::format("WebRTC poll_output failed: {}", output.error()));
    // The lambdas take non-const references, so a datagram's contents can be moved out of the
    // local output instead of copied.
    return std::visit(
        Overloaded{
            [](rtc::Transmit& t) -> PeerOutput {
              return PeerTransmit{to_endpoint(t.destination), std::move(t.contents),
                                  to_endpoint(t.source)};
            },
            [](rtc::Timeout& t) -> PeerOutput { return PeerTimeout{t.at}; },
            [](rtc::Event& e) -> PeerOutput {
              return std::visit(
                  Overloaded{
                      [](rtc::IceStateChange& c) -> PeerOutput {
                        return PeerIceStateChange{
                            std::string(rtc::ice::connection_state_name(c.state))};
                      },
                      [](rtc::Connected&) -> PeerOutput { return PeerConnected{}; },
                      [](rtc::EgressBitrateEstimate& b) -> PeerOutput {
                        return PeerEgressEstimate{b.bits_per_second};
                      },
                      [](rtc::KeyframeRequest&) -> PeerOutput { return PeerKeyframeRequest{}; },
                  },
                  e);
            },
        },
        *output);
  }

  // The source is the remote sender and the destination the local address the datagram arrived at.
  // The stack's result is dropped, so the caller is not told when a datagram is refused.
  void handle_datagram(const Ipv4Endpoint& source, const Ipv4Endpoint& destination,
                       std::span<const uint8_t> bytes, base::Instant now) override {
    (void)peer_.handle_input(now,
                             rtc::Input{rtc::Receive{rtc::Protocol::udp, to_socket_address(source),
                                                     to_socket_address(destination), bytes}});
  }

  // Carries nothing but the time, letting the peer do work that has come due, such as at the
  // moment a PeerTimeout named.
  void handle_timeout(base::Instant now) override {
    (void)peer_.handle_input(now, rtc::Input{rtc::TimeoutTick{}});
  }

  bool is_alive() const override { return peer_.is_alive(); }

  bool has_sender(const std::string& mid) override { return peer_.writer(mid).has_value(); }

  // Lists video payloads before audio ones, each group in the stack's order, which
  // first_payload_type relies on for its choice. A mid without a writer adds nothing.
  std::vector<NegotiatedPayload> payload_params() override {
    std::vector<NegotiatedPayload> out;
    for (const std::string& mid : {video_mid_, audio_mid_}) {
      auto writer = peer_.writer(mid);
      if (!writer) continue;
      for (const rtc::PayloadParams& p : writer->payload_params())
        out.push_back({p.payload_type, mid, codec_word(p)});
    }
    return out;
  }

  // False means either that the mid has no writer or that the writer refused the frame. rtp_time
  // counts ticks of clock_rate, so the two must belong together: 90000 ticks at 90000 Hz are one
  // second.
  bool write_media(const std::string& mid, const MediaWrite& frame) override {
    auto writer = peer_.writer(mid);
    if (!writer) return false;
    return writer
        ->write(frame.payload_type, frame.wall_clock,
                rtc::MediaTime{frame.rtp_time, frame.clock_rate}, frame.payload)
        .has_value();
  }

  // Does nothing when the peer has no bandwidth estimation.
  void set_current_bitrate(uint32_t bits_per_second) override {
    if (auto bwe = peer_.bwe()) bwe->set_current_bitrate(bits_per_second);
  }

  // Empty while no pair is selected, and also for a pair with an IPv6 side, which Ipv4Endpoint
  // cannot hold.
  std::optional<SelectedPairInfo> selected_pair() const override {
    const auto pair = peer_.selected_pair();
    if (!pair || pair->local.is_v6 || pair->remote.is_v6) return std::nullopt;
    return SelectedPairInfo{to_endpoint(pair->local), to_endpoint(pair->remote),
                            std::string(rtc::ice::candidate_type_name(pair->local_type))};
  }

  bool add_relayed_candidate(const Ipv4Endpoint& relayed, const Ipv4Endpoint& mapped) override {
    return peer_
        .add_local_candidate(
            rtc::LocalCandidate::relayed(to_socket_address(relayed), to_socket_address(mapped)))
        .has_value();
  }

 private:
  rtc::Peer peer_;
  // Kept from setup until the answer arrives, as accept_answer needs it.
  rtc::PendingOffer pending_;
  std::string video_mid_;
  std::string audio_mid_;
};

}  // namespace

std::expected<PeerSetup, std::string> set_up_rtc_peer(const PeerSetupParams& params) {
  rtc::PeerConfig config = rtc::PeerConfig::defaults();
  // The defaults are cleared first, so that the offer lists H264 and Opus and no other codec.
  config.clear_codecs().enable_h264().enable_opus();
  config.enable_bwe(params.bitrate);
  auto peer = config.build(params.now);
  if (!peer)
    return std::unexpected(fmt::format("Failed to create the WebRTC peer: {}", peer.error()));
  if (auto bwe = peer->bwe()) {
    bwe->set_current_bitrate(params.bitrate);
    bwe->set_desired_bitrate(0);
  }
  // Serves both as the host candidate and as the base address of the reflexive one.
  const rtc::SocketAddress local = to_socket_address(params.local);
  // Without this check the peer would have no candidate at all, and the offer would give the other
  // side nothing to connect to.
  if (params.relay_only && params.relayed.empty()) {
    return std::unexpected(std::string("Relayed candidates only, but no TURN allocation"));
  }
  // Relayed first: with relay_only they are all there is, and otherwise the lowest priority
  // keeps them last whatever the order.
  for (const RelayedCandidate& r : params.relayed) {
    // The related address is the one the TURN server saw us at; relayed candidates alone are
    // also for privacy, so then it names nothing (0.0.0.0:0).
    const rtc::SocketAddress related =
        params.relay_only ? rtc::SocketAddress::v4(0, 0, 0, 0, 0) : to_socket_address(r.mapped);
    // A refused relayed candidate ends the setup, as does a refused host candidate below; only the
    // reflexive one is optional.
    if (auto added = peer->add_local_candidate(
            rtc::LocalCandidate::relayed(to_socket_address(r.relayed), related));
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
  if (params.reflexive && !params.relay_only) {
    // A reflexive address the stack refuses is left out without a word.
    (void)peer->add_local_candidate(
        rtc::LocalCandidate::server_reflexive(to_socket_address(*params.reflexive), local));
  }
  // The candidates are already in place at this point, so the offer made from this change can name
  // them.
  rtc::SdpChange change = peer->sdp_api();
  // add_media returns the mid of the new section, the key by which writers are found later.
  std::string video_mid =
      change.add_media(rtc::MediaKind::video, rtc::Direction::send_only, kStreamId, kVideoTrackId);
  std::string audio_mid =
      change.add_media(rtc::MediaKind::audio, rtc::Direction::send_only, kStreamId, kAudioTrackId);
  auto offer = change.apply();
  if (!offer)
    return std::unexpected(std::string("The WebRTC stack failed to generate an SDP offer"));
  // The mids are copied into the setup before they are moved into the peer below; in the other
  // order the caller would get moved-from strings.
  PeerSetup setup;
  setup.offer_sdp = std::move(offer->first.text);
  setup.video_mid = video_mid;
  setup.audio_mid = audio_mid;
  setup.peer = std::make_unique<RtcSessionPeer>(std::move(*peer), offer->second,
                                                std::move(video_mid), std::move(audio_mid));
  return setup;
}

}  // namespace sorvan::whip
