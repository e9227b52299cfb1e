#pragma once

// The inside of a Peer; only the peer's own files include this.

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rtc/dtls/certificate.h"
#include "rtc/dtls/transport.h"
#include "rtc/ice/agent.h"
#include "rtc/peer.h"
#include "rtc/peer_bandwidth.h"
#include "rtc/peer_pacer.h"
#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtcp/packets.h"
#include "rtc/rtp/header_extensions.h"
#include "rtc/rtp/rtx.h"
#include "rtc/rtp/send_history.h"
#include "rtc/rtp/stream_sender.h"
#include "rtc/sdp/answer.h"
#include "rtc/sdp/offer.h"
#include "rtc/srtp/session.h"

namespace sorvan::rtc {

// Where the peer is on its way to carrying media. It only moves down this list.
enum class PeerPhase {
  offering,      // no answer yet
  ice_starting,  // answered: ICE starts at the next pump
  connecting,    // ICE checks and the DTLS handshake under way
  connected,     // ICE and DTLS up, SRTP keyed: media may flow
  dead,          // ICE failed or lost, DTLS closed, or keying failed
};

struct PeerSection {
  MediaKind kind = MediaKind::video;
  Mid mid;
  std::string stream_id;
  std::string track_id;
  std::vector<sdp::CodecParameters> offered;
  rtp::StreamStart start;
  std::optional<rtp::StreamStart> rtx_start;
  rtp::StreamSender sender;
  std::optional<rtp::RtxSender> rtx;
  rtp::SendHistory history;

  // From the answer.
  bool negotiated = false;
  bool rejected = false;
  std::vector<PayloadParams> params;
  rtp::ExtensionIds extensions{};

  std::optional<base::Instant> next_report;
  // Receiver reference times (RFC 3611 RRTR) to answer with DLRR in this stream's next report.
  struct ReferenceTime {
    uint32_t ssrc = 0;
    uint32_t last_rr = 0;
    base::Instant arrived;
  };
  std::vector<ReferenceTime> reference_times;
  // A FIR repeated with the same sequence number is a retransmission of one request
  // (RFC 5104 §4.3.1.2), not a new one.
  std::optional<uint8_t> last_fir_sequence;
  // The newest H.264 parameter sets, repeated before an IDR that comes without them.
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;

  // Frames whose every packet has left, followed packet by packet as the pacer releases them:
  // one dropped or unprotectable packet leaves a gap in the sequence and spoils its frame.
  struct FrameProgress {
    uint32_t timestamp = 0;
    uint16_t next_sequence = 0;
    bool intact = false;
    uint64_t sent = 0;
    void on_released(const rtp::Packet& packet, bool first_of_frame) {
      if (first_of_frame) {
        timestamp = packet.timestamp;
        intact = true;
      } else if (packet.sequence_number != next_sequence || packet.timestamp != timestamp) {
        intact = false;
      }
      next_sequence = static_cast<uint16_t>(packet.sequence_number + 1);
      if (packet.marker && intact) ++sent;
      if (packet.marker) intact = false;
    }
  };
  FrameProgress frames;

  PeerSection(MediaKind k, Mid m, std::string stream, std::string track,
              std::vector<sdp::CodecParameters> codecs, rtp::StreamStart s,
              std::optional<rtp::StreamStart> rtx_s, uint32_t clock_rate)
      : kind(k),
        mid(std::move(m)),
        stream_id(std::move(stream)),
        track_id(std::move(track)),
        offered(std::move(codecs)),
        start(s),
        rtx_start(rtx_s),
        sender(s, clock_rate),
        history(kind == MediaKind::video ? 2048 : 64) {
    if (rtx_s) rtx.emplace(rtx_s->ssrc, rtx_s->initial_sequence);
  }
};

struct Peer::State {
  State(PeerConfig c, dtls::Certificate cert, uint64_t seed, ice::Credentials credentials,
        uint64_t tie_breaker, base::Instant at)
      : config(std::move(c)),
        certificate(std::move(cert)),
        random(seed),
        agent(std::move(credentials), tie_breaker, seed ^ 0x9E3779B97F4A7C15ull, config.ice),
        now(at),
        steady_anchor(at) {}

  PeerConfig config;
  dtls::Certificate certificate;
  std::mt19937_64 random;
  ice::Agent agent;
  std::string cname;
  uint64_t session_id = 0;

  std::vector<PeerSection> sections;
  std::optional<sdp::Offer> offer;
  uint64_t offer_id = 0;
  std::optional<sdp::NegotiatedAnswer> answer;
  PeerPhase phase = PeerPhase::offering;

  std::unique_ptr<dtls::Transport> dtls;
  // The validated pair DTLS came over before ICE chose one.
  std::optional<ice::SelectedPair> dtls_source;
  std::optional<srtp::Session> srtp_out;
  std::optional<srtp::Session> srtp_in;  // both keyed once the peer connects, kept after
  std::string failure;                   // why the peer ended, set when it becomes dead
  std::vector<std::string> warnings;

  std::deque<Transmit> transmits;
  std::deque<Event> events;
  PeerPacer pacer;
  std::optional<EgressEstimator> estimator;
  rtp::TransportSequenceCounter transport_sequence;
  uint64_t video_packets_taken = 0;

  base::Instant now;
  base::Instant steady_anchor;
  rtcp::NtpClock ntp_clock;
  // Report timing (RFC 3550 §6.3): receivers' SSRCs seen in their RTCP, and the average size
  // of our compound packets on the wire.
  std::vector<uint32_t> remote_ssrcs;
  double average_rtcp_bytes = 0;
  std::optional<base::Instant> first_media_at;

  // Peer logic split over peer.cpp (transport) and peer_media.cpp (RTP/RTCP).
  void pump(base::Instant at);
  void send_due_reports(base::Instant at);
  // The next wait between two reports of one of our streams (RFC 3550 §6.3.1).
  base::Clock::duration report_interval(bool initial);
  double session_bandwidth_bps(base::Instant at) const;
  std::optional<base::Instant> next_report_time() const;
  void handle_rtcp(base::Instant at, std::span<const uint8_t> plain);
  void release_paced(base::Instant at);
  std::expected<void, std::string> write_frame(size_t section, uint8_t payload_type,
                                               base::Instant wallclock, MediaTime rtp_time,
                                               std::span<const uint8_t> frame);
  std::optional<ice::SelectedPair> route() const;
  void end(std::string reason);
  // The stack reads no clock: NTP time comes from the wall-clock reading the caller gave at
  // build. It is the same for every stream, so receivers line audio up with video.
  uint64_t ntp_time(base::Instant at) const { return ntp_clock.ntp_time(at); }
};

}  // namespace sorvan::rtc
