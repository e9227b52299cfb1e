#pragma once

// What the session's run loop asks of the WebRTC stack, in the stack's own types. The real stack
// sits behind one adapter; tests drive the loop with a scripted peer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "rtc/peer.h"
#include "rtc/socket_address.h"
#include "session/frame_latency.h"

namespace sorvan::session {

// One negotiated payload type, as the stack lists them after the answer.
struct NegotiatedPayload {
  uint8_t payload_type = 0;
  std::string mid;  // the media section it belongs to
  rtc::Codec codec = rtc::Codec::other;
  std::string fmtp;  // the answer's format parameters
};

struct MediaWrite {
  uint8_t payload_type = 0;
  base::Instant wall_clock;
  uint64_t rtp_time = 0;
  uint32_t clock_rate = 0;
  std::span<const uint8_t> payload;  // a whole access unit or Opus packet
};

// The pair ICE selected; `local_type` is "host", "srflx", "prflx" or "relay".
struct SelectedPairInfo {
  rtc::SocketAddress local;
  rtc::SocketAddress remote;
  std::string local_type;
};

class SessionPeer {
 public:
  virtual ~SessionPeer() = default;

  // Parses the WHIP answer and accepts it for the pending offer. Errors:
  // "Failed to parse WHIP SDP answer: {}" and an error naming the accept step.
  virtual std::expected<void, std::string> accept_answer(const std::string& answer_sdp) = 0;

  // The next output; an error text names the polling step.
  virtual std::expected<rtc::Output, std::string> poll_output(base::Instant now) = 0;
  // Errors of these two are of no consequence to the session.
  virtual void handle_datagram(const rtc::SocketAddress& source,
                               const rtc::SocketAddress& destination,
                               std::span<const uint8_t> bytes, base::Instant now) = 0;
  virtual void handle_timeout(base::Instant now) = 0;
  virtual bool is_alive() const = 0;
  // Why the stack ended the peer ("ICE connection failed", "DTLS handshake failed: ...");
  // empty when it gives none.
  virtual std::string failure_reason() const { return {}; }

  virtual bool has_sender(const std::string& mid) = 0;
  // In the stack's order.
  virtual std::vector<NegotiatedPayload> payload_params() = 0;
  // False when the stack refused the frame.
  virtual bool write_media(const std::string& mid, const MediaWrite& frame) = 0;

  // Cumulative video packets taken in by write_media and gone from the stack's send queue;
  // a stack without a queue of its own sends at once.
  virtual VideoQueueCounts video_queue_counts() { return {}; }
  // The estimator's current bitrate, after the session changed its target.
  virtual void set_current_bitrate(uint32_t bits_per_second) = 0;

  // Media packets the stack still holds for sending.
  virtual size_t queued_media_packets() = 0;
  // Frames written to section `mid` whose packets have all left.
  virtual uint64_t frames_sent(const std::string& mid) = 0;
  virtual std::optional<SelectedPairInfo> selected_pair() const { return std::nullopt; }
  // A relayed address learnt after the offer (from the service's TURN servers): it is not in
  // the offer, but checks from it work all the same (the peer learns it as peer-reflexive).
  virtual bool add_relayed_candidate(const rtc::SocketAddress& /*relayed*/,
                                     const rtc::SocketAddress& /*mapped*/) {
    return false;
  }
};

// What peer set-up hands to the session: the peer with its two sections and the offer.
struct PeerSetup {
  std::unique_ptr<SessionPeer> peer;
  std::string video_mid;
  std::string audio_mid;
  std::string offer_sdp;
};

struct RelayedCandidate {
  rtc::SocketAddress relayed;
  rtc::SocketAddress mapped;
};

struct PeerSetupParams {
  uint32_t bitrate = 0;  // the configured bitrate: the estimator's start
  rtc::SocketAddress local;
  std::optional<rtc::SocketAddress> reflexive;  // already filtered by the candidate rules
  base::Instant now;
  std::vector<RelayedCandidate> relayed;
  bool relay_only = false;  // offer the relayed candidates alone
};

// The first payload type of section `mid` whose codec is `codec`, in the stack's order.
std::optional<uint8_t> first_payload_type(std::span<const NegotiatedPayload> params,
                                          const std::string& mid, rtc::Codec codec);
// The same format's fmtp: the one media of that codec is sent in.
std::optional<std::string> first_format_parameters(std::span<const NegotiatedPayload> params,
                                                   const std::string& mid, rtc::Codec codec);

}  // namespace sorvan::session
