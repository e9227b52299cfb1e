/*
 * Carries media from written frames to protected datagrams and acts on the RTCP that comes back.
 * write_frame packetizes into the pacer; release_paced later stamps, protects and moves packets to
 * `transmits`, where send_due_reports also puts its sender reports. handle_rtcp feeds the
 * estimator, which in turn sets the pacer's rate, and queues retransmissions through that same
 * pacer. Sections are shared by index or pointer, so `sections` must not be reordered while
 * packets are queued.
 */
#include <fmt/format.h>

#include <algorithm>

#include "rtc/peer_state.h"
#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/report_interval.h"
#include "rtc/rtcp/writer.h"
#include "rtc/rtp/h264_packetizer.h"
#include "rtc/rtp/opus_payload.h"

namespace sorvan::rtc {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalIdr = 5;

// Receivers that join late, or lose the parameter sets, can decode from any IDR only when
// SPS and PPS come with it: put the newest ones in front of an IDR that lacks them.
std::vector<uint8_t> with_parameter_sets(PeerSection& section, std::span<const uint8_t> frame) {
  bool has_sps = false;
  bool has_pps = false;
  bool has_idr = false;
  for (const auto nal : rtp::split_annex_b(frame)) {
    // The low five bits of the first byte hold the NAL type: 0x67 gives 7 (SPS), 0x65 gives 5
    // (IDR).
    const uint8_t type = nal[0] & 0x1F;
    if (type == kNalSps) {
      has_sps = true;
      // Remembered even when this frame has no IDR, so parameter sets written on their own still
      // serve a later one.
      section.sps.assign(nal.begin(), nal.end());
    } else if (type == kNalPps) {
      has_pps = true;
      section.pps.assign(nal.begin(), nal.end());
    } else if (type == kNalIdr) {
      has_idr = true;
    }
  }
  // An empty result tells the caller to send the frame as it is: nothing is missing, there is no
  // IDR, or a set has not been seen yet.
  if (!has_idr || (has_sps && has_pps) || section.sps.empty() || section.pps.empty()) return {};
  std::vector<uint8_t> out;
  static constexpr uint8_t kStart[] = {0, 0, 0, 1};
  if (!has_sps) {
    out.insert(out.end(), std::begin(kStart), std::end(kStart));
    out.insert(out.end(), section.sps.begin(), section.sps.end());
  }
  if (!has_pps) {
    out.insert(out.end(), std::begin(kStart), std::end(kStart));
    out.insert(out.end(), section.pps.begin(), section.pps.end());
  }
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// UDP and IPv4 headers, which the report interval counts (RFC 3550 §6.2).
constexpr size_t kLowerLayerBytes = 28;
// Before the first compound is sent: SR, SDES with a 16-character CNAME, SRTCP trailer.
constexpr double kFirstCompoundBytes = 28 + 24 + 28 + 14 + kLowerLayerBytes;
// The session's rate before there is an estimate or a second of media to measure.
constexpr double kAssumedSessionBps = 1'000'000;
// Bounds both the remembered RTCP senders and each section's pending reference times, as both
// lists grow with SSRCs the remote side supplies.
constexpr size_t kMaxRemoteSsrcs = 16;

// The SSRC a receiver's RTCP packet is sent from, if it names one.
std::optional<uint32_t> sender_ssrc(const rtcp::Packet& packet) {
  return std::visit(
      [](const auto& p) -> std::optional<uint32_t> {
        using T = std::decay_t<decltype(p)>;
        // Chosen at compile time for each packet type. Feedback types call the field sender_ssrc,
        // the three report types call it ssrc, and the rest give nothing.
        if constexpr (requires { p.sender_ssrc; }) {
          return p.sender_ssrc;
        } else if constexpr (std::is_same_v<T, rtcp::SenderReport> ||
                             std::is_same_v<T, rtcp::ReceiverReport> ||
                             std::is_same_v<T, rtcp::ExtendedReport>) {
          return p.ssrc;
        } else {
          return std::nullopt;
        }
      },
      packet);
}

}  // namespace

// Queues one encoded frame and sends nothing itself. `index` must name an existing section. Each
// refusal comes before packetizing, so a refused frame creates no packets and starts no report
// timer.
std::expected<void, std::string> Peer::State::write_frame(size_t index, uint8_t payload_type,
                                                          base::Instant wallclock,
                                                          MediaTime rtp_time,
                                                          std::span<const uint8_t> frame) {
  if (phase != PeerPhase::connected) return std::unexpected("the peer is not connected");
  PeerSection& section = sections[index];
  if (section.rejected) return std::unexpected(fmt::format("section {} was rejected", section.mid));
  const auto param =
      std::find_if(section.params.begin(), section.params.end(),
                   [&](const PayloadParams& p) { return p.payload_type == payload_type; });
  if (param == section.params.end()) {
    return std::unexpected(
        fmt::format("payload type {} is not negotiated in section {}", payload_type, section.mid));
  }
  // The value goes into the RTP header unscaled, so it must already count in the format's clock. A
  // 48000 Hz time for a 90000 Hz format would play at the wrong speed.
  if (rtp_time.clock_rate != param->clock_rate) {
    return std::unexpected(fmt::format("RTP time at {} Hz for a {} Hz format", rtp_time.clock_rate,
                                       param->clock_rate));
  }
  std::vector<rtp::MediaPayload> payloads;
  if (param->codec == Codec::h264) {
    const auto completed = with_parameter_sets(section, frame);
    payloads = rtp::packetize_h264(completed.empty() ? frame : std::span<const uint8_t>(completed));
  } else if (param->codec == Codec::opus) {
    payloads = rtp::packetize_opus(frame);
  } else {
    return std::unexpected(fmt::format("no packetizer for {}", param->codec_name));
  }
  if (payloads.empty()) return std::unexpected("the frame holds nothing to send");

  // The cast keeps the low 32 bits, as RTP timestamps wrap; at 90 kHz that happens about every 13
  // hours.
  auto packets = section.sender.packetize(payload_type, static_cast<uint32_t>(rtp_time.value),
                                          wallclock, std::move(payloads));
  const auto kind =
      section.kind == MediaKind::audio ? cc::PacketClass::audio : cc::PacketClass::video;
  bool first = true;
  for (rtp::Packet& packet : packets) {
    rtp::set_mid(packet, section.extensions, section.mid);
    // Stored after the MID is set, so the kept copy carries it, and before the packet is moved
    // into the pacer.
    section.history.store(packet, now);
    pacer.enqueue(PacedPacket{index, std::move(packet), kind, first}, now);
    first = false;
    if (kind == cc::PacketClass::video) ++video_packets_taken;
  }
  if (!first_media_at) first_media_at = now;
  // Only the first frame starts the timer; from then on send_due_reports sets the next time.
  if (!section.next_report) section.next_report = now + report_interval(true);
  // Sent from poll_output, whose instant is the real send time (the estimator and
  // abs-send-time need it); the writer's caller may be behind it.
  return {};
}

// Moves what the pacer allows at `at` into `transmits`. Without a selected path it returns before
// taking anything, so the packets stay queued.
void Peer::State::release_paced(base::Instant at) {
  if (!srtp_out) return;  // never connected
  const auto path = agent.selected();
  if (!path) return;
  // Refreshed before the loop so that release() works with the latest estimate. Without an
  // estimator the pacer keeps its unpaced default.
  if (estimator) {
    const cc::BandwidthEstimator& e = estimator->estimator();
    pacer.set_target_bitrate(e.target_bps(), e.pacing_ceiling_bps(), e.pacing_floor_bps());
  }
  while (auto paced = pacer.release(at)) {
    // Numbered and timed as they leave, so that the numbers follow the sending order and the
    // receiver's delay measurements do not include the wait in the pacer.
    PeerSection& section = sections[paced->section];
    rtp::set_abs_send_time(paced->packet, section.extensions, at - steady_anchor);
    // Stays -1 when transport-wide numbering was not negotiated, which keeps the packet from being
    // reported to the estimator below.
    int64_t sequence = -1;
    if (section.extensions.transport_cc) {
      // The estimator gets the unwrapped number and the wire its low 16 bits: 65537 is sent as 1.
      sequence = transport_sequence.next_unwrapped();
      rtp::set_transport_sequence(paced->packet, section.extensions,
                                  static_cast<uint16_t>(sequence));
    }
    auto protected_rtp = srtp_out->protect_rtp(rtp::serialize(paced->packet));
    // The packet is lost here. Its frame is not counted as sent either, because on_released never
    // sees it and the sequence shows a gap.
    if (!protected_rtp) continue;
    if (estimator && sequence >= 0) estimator->on_packet_sent(sequence, protected_rtp->size(), at);
    // Retransmissions have their own SSRC and sequence numbers, which would look like gaps in the
    // frame being followed.
    if (paced->kind != cc::PacketClass::retransmission) {
      section.frames.on_released(paced->packet, paced->first_of_frame);
    }
    transmits.push_back(
        Transmit{Protocol::udp, path->local, path->remote, std::move(*protected_rtp)});
  }
}

// Prefers the estimate, then the measured average since the first media, then the configured or
// assumed rate.
double Peer::State::session_bandwidth_bps(base::Instant at) const {
  if (estimator) return estimator->target_bps();
  // A full second is required so that a burst divided by a tiny interval does not pass for a huge
  // rate.
  if (first_media_at && at - *first_media_at >= 1s) {
    uint64_t bytes = 0;
    for (const PeerSection& s : sections) {
      const auto counts = s.sender.counts();
      // Adds the 12-byte RTP header and 28 lower-layer bytes per packet. With 100,000 octets in
      // 100 packets this is 104,000 bytes, or 416,000 bit/s over two seconds.
      bytes += counts.octet_count + uint64_t{counts.packet_count} * (12 + kLowerLayerBytes);
    }
    return static_cast<double>(bytes) * 8 /
           std::chrono::duration<double>(at - *first_media_at).count();
  }
  return config.bwe_initial_bitrate ? static_cast<double>(*config.bwe_initial_bitrate)
                                    : kAssumedSessionBps;
}

base::Clock::duration Peer::State::report_interval(bool initial) {
  size_t sending = 0;
  for (const PeerSection& s : sections) sending += s.sender.has_sent() ? 1 : 0;
  rtcp::ReportIntervalInputs in;
  in.session_bandwidth_bps = session_bandwidth_bps(now);
  in.senders = std::max<size_t>(sending, 1);
  // At least one sender and one receiver are assumed. Two sending streams and three known remote
  // SSRCs give 2 senders and 5 members; before any RTCP arrives, one stream gives 1 and 2.
  in.members = in.senders + std::max<size_t>(remote_ssrcs.size(), 1);
  in.we_sent = true;
  // A zero average means no compound has been sent yet, so the estimated 122 bytes stand in.
  in.average_compound_bytes = average_rtcp_bytes > 0 ? average_rtcp_bytes : kFirstCompoundBytes;
  in.initial = initial;
  return rtcp::randomized_report_interval(in, random);
}

// Takes the earliest timer of all sections; sections without media yet have none and are passed
// over.
std::optional<base::Instant> Peer::State::next_report_time() const {
  if (!srtp_out) return std::nullopt;  // never connected
  std::optional<base::Instant> earliest;
  for (const PeerSection& s : sections) {
    if (s.next_report && (!earliest || *s.next_report < *earliest)) earliest = s.next_report;
  }
  return earliest;
}

void Peer::State::send_due_reports(base::Instant at) {
  if (phase != PeerPhase::connected) return;
  const auto path = agent.selected();
  if (!path) return;
  for (PeerSection& section : sections) {
    // A section skipped here keeps its old deadline, so one that is already due is tried again on
    // the next call.
    if (!section.next_report || at < *section.next_report || !section.sender.has_sent()) continue;
    // Counted from `at`, not from the missed deadline, so a late call causes no burst of catch-up
    // reports. Being set before protection, it also makes a failure wait a full interval.
    section.next_report = at + report_interval(false);
    rtcp::SenderReport report;
    report.ssrc = section.sender.ssrc();
    // The NTP time and the RTP timestamp must describe the same instant, since receivers use the
    // pair to align this stream with the others.
    report.ntp_time = ntp_time(at);
    report.rtp_timestamp = section.sender.rtp_timestamp_at(at).value_or(0);
    report.packet_count = section.sender.counts().packet_count;
    report.octet_count = section.sender.counts().octet_count;
    auto compound = rtcp::write_sender_report_compound(report, cname);
    if (!section.reference_times.empty()) {
      // RFC 3611 §4.5: the receiver's RRTR echoed with the time it waited here.
      rtcp::ExtendedReport xr;
      xr.ssrc = report.ssrc;
      for (const auto& r : section.reference_times) {
        xr.dlrr.push_back({r.ssrc, r.last_rr, rtcp::compact_duration(at - r.arrived)});
      }
      // Each reference time is answered once; kept entries would be echoed again with an ever
      // longer delay.
      section.reference_times.clear();
      rtcp::write(xr, compound);
    }
    auto protected_rtcp = srtp_out->protect_rtcp(compound);
    if (!protected_rtcp) continue;
    // Measured after protection, plus the lower-layer headers. This section's next interval is
    // already set, so the new size counts from the following calculation on.
    average_rtcp_bytes = rtcp::next_average_compound_bytes(
        average_rtcp_bytes, protected_rtcp->size() + kLowerLayerBytes);
    transmits.push_back(
        Transmit{Protocol::udp, path->local, path->remote, std::move(*protected_rtcp)});
  }
}

// Takes RTCP that is already decrypted; a compound that does not parse is dropped whole. The
// packets are walked twice so that the first pass knows every stream reported on before the second
// handles an extended report, whatever their order.
void Peer::State::handle_rtcp(base::Instant at, std::span<const uint8_t> plain) {
  auto compound = rtcp::parse_compound(plain);
  if (!compound) return;
  // Matches media SSRCs only, so blocks or requests naming an RTX stream find no section. The
  // pointers stay valid because `sections` does not change during the call.
  const auto section_of = [&](uint32_t ssrc) -> PeerSection* {
    for (PeerSection& s : sections) {
      if (s.start.ssrc == ssrc) return &s;
    }
    return nullptr;
  };
  // Our streams the compound reports on: an RRTR in it is answered in their reports.
  std::vector<PeerSection*> reported;
  for (const rtcp::Packet& packet : compound->packets) {
    // Each new SSRC raises the member count in report_interval and so lengthens the wait between
    // reports.
    if (const auto ssrc = sender_ssrc(packet);
        ssrc && remote_ssrcs.size() < kMaxRemoteSsrcs &&
        std::find(remote_ssrcs.begin(), remote_ssrcs.end(), *ssrc) == remote_ssrcs.end()) {
      remote_ssrcs.push_back(*ssrc);
    }
    const std::vector<rtcp::ReportBlock>* blocks = nullptr;
    if (const auto* rr = std::get_if<rtcp::ReceiverReport>(&packet)) blocks = &rr->reports;
    if (const auto* sr = std::get_if<rtcp::SenderReport>(&packet)) blocks = &sr->reports;
    if (blocks) {
      for (const auto& block : *blocks) {
        PeerSection* s = section_of(block.ssrc);
        if (s && std::find(reported.begin(), reported.end(), s) == reported.end())
          reported.push_back(s);
      }
    }
  }
  for (const rtcp::Packet& packet : compound->packets) {
    if (const auto* xr = std::get_if<rtcp::ExtendedReport>(&packet)) {
      if (xr->reference_times.empty()) continue;
      std::vector<PeerSection*> targets = reported;
      // With no report block for our streams there is no telling which one the receiver follows,
      // so all of them carry the answer.
      if (targets.empty()) {
        for (PeerSection& s : sections) targets.push_back(&s);
      }
      for (PeerSection* s : targets) {
        // Only the newest reference time of each receiver is answered.
        std::erase_if(s->reference_times, [&](const auto& r) { return r.ssrc == xr->ssrc; });
        // Tested after the erase, so a receiver already listed can always be refreshed; only a new
        // one is turned away when 16 are waiting.
        if (s->reference_times.size() >= kMaxRemoteSsrcs) continue;
        s->reference_times.push_back({xr->ssrc, rtcp::compact_ntp(xr->reference_times.back()), at});
      }
    } else if (const auto* pli = std::get_if<rtcp::Pli>(&packet)) {
      // Reported for whichever of our streams it names; the caller decides what it means.
      if (PeerSection* s = section_of(pli->media_ssrc)) {
        events.push_back(KeyframeRequest{s->mid, KeyframeRequestKind::pli});
      }
    } else if (const auto* fir = std::get_if<rtcp::Fir>(&packet)) {
      for (const rtcp::FirEntry& entry : fir->entries) {
        PeerSection* s = section_of(entry.ssrc);
        // Only the latest sequence number is remembered, per section, so a repeated FIR raises one
        // event.
        if (!s || s->last_fir_sequence == entry.sequence) continue;
        s->last_fir_sequence = entry.sequence;
        events.push_back(KeyframeRequest{s->mid, KeyframeRequestKind::fir});
      }
    } else if (const auto* nack = std::get_if<rtcp::Nack>(&packet)) {
      // Only by RTX: sending a packet again under its own index would, with AES-GCM, reuse
      // the nonce for a different header (new transport-wide number), which leaks the key.
      PeerSection* s = section_of(nack->media_ssrc);
      if (!s || !s->rtx) continue;
      for (const uint16_t sequence : nack->sequence_numbers) {
        const rtp::Packet* original = s->history.find(sequence);
        // A packet no longer in the history cannot be resent, and the receiver gets no reply about
        // it.
        if (!original) continue;
        const auto param = std::find_if(s->params.begin(), s->params.end(), [&](const auto& p) {
          return p.payload_type == original->payload_type;
        });
        // RTX payload types are paired per format, so the original's format decides whether it can
        // be resent at all.
        if (param == s->params.end() || !param->rtx_payload_type) continue;
        // Once per round trip for a NACK the receiver repeats, and within a share of the rate.
        const auto sent = s->history.sent_at(sequence).value_or(at);
        // The 2 extra bytes are the original sequence number that RTX puts before the payload.
        // Without an estimator 100 ms serves as the round trip.
        if (!pacer.admit_retransmission(s->start.ssrc, sequence,
                                        rtp::serialized_size(*original) + 2, sent, at,
                                        estimator ? estimator->rtt() : 100ms)) {
          continue;
        }
        // Wrapped only after admission, so a refused request takes no number from the RTX stream.
        rtp::Packet rtx = s->rtx->wrap(*original, *param->rtx_payload_type);
        // The pointer difference turns the section back into the index that release_paced looks
        // up.
        pacer.enqueue(PacedPacket{static_cast<size_t>(s - sections.data()), std::move(rtx),
                                  cc::PacketClass::retransmission},
                      at);
      }
    } else if (const auto* remb = std::get_if<rtcp::Remb>(&packet)) {
      if (estimator) estimator->on_remb(remb->bitrate_bps, at);
    } else if (const auto* feedback = std::get_if<rtcp::TransportFeedback>(&packet)) {
      if (estimator) estimator->on_transport_feedback(*feedback, at);
    } else if (const auto* rr = std::get_if<rtcp::ReceiverReport>(&packet)) {
      if (estimator) {
        // Only what the receiver says of our own streams.
        for (const auto& block : rr->reports) {
          if (section_of(block.ssrc)) estimator->on_report_block(block, at);
        }
      }
    }
  }
}

}  // namespace sorvan::rtc
