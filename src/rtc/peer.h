#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "rtc/ice/agent.h"
#include "rtc/sdp/codec.h"
#include "rtc/sdp/session_description.h"
#include "rtc/socket_address.h"

namespace sorvan::rtc {

class Peer;

// Remote candidates beyond this many in an answer are ignored.
inline constexpr size_t kMaxRemoteCandidates = 64;

// What a peer is built from. `defaults()` offers H.264 and Opus with the stack's own
// parameter sets and no bandwidth estimation.
struct PeerConfig {
  std::vector<sdp::CodecParameters> video_codecs;
  std::vector<sdp::CodecParameters> audio_codecs;
  std::optional<uint64_t> bwe_initial_bitrate;  // bits per second; set = estimation on
  ice::AgentConfig ice;
  // The wall clock read at build's `now`: sender reports then carry wall-clock NTP time, which
  // receivers compare with their own. Without it NTP time counts from the monotonic epoch.
  std::optional<std::chrono::system_clock::time_point> wall_clock;

  static PeerConfig defaults();
  PeerConfig& clear_codecs();
  PeerConfig& enable_h264();
  PeerConfig& enable_opus();
  PeerConfig& enable_bwe(uint64_t initial_bitrate);

  std::expected<Peer, std::string> build(base::Instant now) const;
};

enum class Protocol { udp };

struct LocalCandidate {
  ice::CandidateType type = ice::CandidateType::host;
  Protocol protocol = Protocol::udp;
  SocketAddress address;
  SocketAddress base;  // for a server-reflexive candidate: the host address behind it

  static LocalCandidate host(SocketAddress address, Protocol protocol = Protocol::udp);
  static LocalCandidate server_reflexive(SocketAddress address, SocketAddress base,
                                         Protocol protocol = Protocol::udp);
  // An address a TURN server relays for us; `mapped` is where the server saw us from. The
  // caller carries Transmits whose source is `address` through the TURN client.
  static LocalCandidate relayed(SocketAddress address, SocketAddress mapped);
};

// The pair ICE selected, with the type of our side of it.
struct SelectedCandidatePair {
  SocketAddress local;
  SocketAddress remote;
  ice::CandidateType local_type = ice::CandidateType::host;
};

struct CandidateError {
  std::string reason;
};

enum class Direction { send_only };
enum class MediaKind { video, audio };
using Mid = std::string;

// The handle of an offer that waits for its answer.
struct PendingOffer {
  uint64_t id = 0;
};

struct SdpOffer {
  std::string text;
};

// A parsed answer; accepting it checks it against the offer it answers.
struct SdpAnswer {
  sdp::SessionDescription description;
  std::string text;
  static std::expected<SdpAnswer, sdp::Error> from_sdp_string(std::string_view text);
};

// Adds send-only sections; apply() produces the offer. One msid stream for every section.
class SdpChange {
 public:
  Mid add_media(MediaKind kind, Direction direction, std::string stream_id, std::string track_id);
  // Nothing when no section was added or the peer already has an offer.
  std::optional<std::pair<SdpOffer, PendingOffer>> apply();

 private:
  friend class Peer;
  explicit SdpChange(Peer& peer) : peer_(&peer) {}
  struct Added {
    MediaKind kind;
    Mid mid;
    std::string stream_id;
    std::string track_id;
  };
  Peer* peer_;
  std::vector<Added> added_;
};

// Outputs.
struct Transmit {
  Protocol protocol = Protocol::udp;
  SocketAddress source;
  SocketAddress destination;
  std::vector<uint8_t> contents;
};
struct Timeout {
  base::Instant at;
};
struct IceStateChange {
  ice::ConnectionState state;
};
struct Connected {};  // ICE and DTLS are up; media may flow
struct EgressBitrateEstimate {
  double bits_per_second = 0;
};
enum class KeyframeRequestKind { pli, fir };
struct KeyframeRequest {
  Mid mid;
  KeyframeRequestKind kind = KeyframeRequestKind::pli;
};
using Event = std::variant<IceStateChange, Connected, EgressBitrateEstimate, KeyframeRequest>;
using Output = std::variant<Transmit, Timeout, Event>;

// Inputs.
struct Receive {
  Protocol protocol = Protocol::udp;
  SocketAddress source;
  SocketAddress destination;
  std::span<const uint8_t> contents;
};
struct TimeoutTick {};
using Input = std::variant<Receive, TimeoutTick>;

enum class Codec { h264, opus, other };

// One negotiated payload format of a section.
struct PayloadParams {
  uint8_t payload_type = 0;
  Codec codec = Codec::other;
  std::string codec_name;  // as in a=rtpmap
  uint32_t clock_rate = 0;
  uint8_t channels = 1;
  std::string fmtp;
  std::optional<uint8_t> rtx_payload_type;
};

// RTP time of a frame counted from the stream's own zero, with its clock rate.
struct MediaTime {
  uint64_t value = 0;
  uint32_t clock_rate = 0;
};

// Writes whole frames (an H.264 access unit in Annex B form, or one Opus packet) of one
// section; the stack packetizes, numbers and protects them, and they leave as Transmits of the
// next poll_output, stamped with its instant. Valid while its peer stays where it is.
class Writer {
 public:
  const std::vector<PayloadParams>& payload_params() const;
  // Video frames written here whose packets have all left (none dropped on the way), each
  // closed by its marker bit.
  uint64_t frames_sent() const;
  std::expected<void, std::string> write(uint8_t payload_type, base::Instant wallclock,
                                         MediaTime rtp_time, std::span<const uint8_t> frame);

 private:
  friend class Peer;
  Writer(Peer& peer, size_t section) : peer_(&peer), section_(section) {}
  Peer* peer_;
  size_t section_;
};

// The bandwidth estimator's controls: the rate the media is produced at, and the rate the
// sender would like to reach (0: no wish beyond the media).
class BandwidthControl {
 public:
  void set_current_bitrate(uint64_t bits_per_second);
  void set_desired_bitrate(uint64_t bits_per_second);

 private:
  friend class Peer;
  explicit BandwidthControl(Peer& peer) : peer_(&peer) {}
  Peer* peer_;
};

// A send-only WebRTC peer: controlling full ICE, DTLS-SRTP, BUNDLE and rtcp-mux on one 5-tuple.
// It owns no socket and reads no clock: the caller feeds datagrams and time, and sends what
// poll_output gives until it answers with a Timeout.
class Peer {
 public:
  Peer(Peer&&) noexcept;
  Peer& operator=(Peer&&) noexcept;
  ~Peer();

  // Before the offer; a relayed one also after it (it then joins the checks, not the offer).
  std::expected<void, CandidateError> add_local_candidate(const LocalCandidate& candidate);
  SdpChange sdp_api() { return SdpChange(*this); }
  // Errors (a foreign pending offer, an answer that does not fit the offer) name the fault.
  std::expected<void, sdp::Error> accept_answer(PendingOffer pending, const SdpAnswer& answer);

  std::expected<Output, std::string> poll_output(base::Instant now);
  // A datagram the stack cannot classify, or one that fails its protocol's checks, is an error;
  // the peer itself stays usable.
  std::expected<void, std::string> handle_input(base::Instant now, const Input& input);

  bool is_alive() const;
  // Why the peer ended ("ICE connection failed", "DTLS handshake failed: ..."); empty while
  // it is alive.
  const std::string& failure() const;
  // What the peer set aside without failing (candidates of the answer beyond the limit), each
  // a sentence for one warning line; taking them clears them.
  std::vector<std::string> take_warnings();
  // Packets not yet handed out by poll_output: media (retransmissions included) in the pacer
  // and whatever it, or the stack itself, has released.
  size_t queued_media_packets() const;
  std::optional<SelectedCandidatePair> selected_pair() const;
  std::optional<Writer> writer(const Mid& mid);
  // Video packets written so far, and how many of them have left the send queue (sent, or
  // dropped as stale): a frame is on the wire once `left` reaches `taken` as it was just after
  // its write.
  struct VideoQueueCounts {
    uint64_t taken = 0;
    uint64_t left = 0;
  };
  VideoQueueCounts video_queue_counts() const;
  // Present when bandwidth estimation is on.
  std::optional<BandwidthControl> bwe();

  struct State;

 private:
  friend class SdpChange;
  friend class Writer;
  friend class BandwidthControl;
  friend struct PeerConfig;
  explicit Peer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sorvan::rtc
