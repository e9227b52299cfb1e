/*
 * Feeds the bandwidth estimator with sent packets and RTCP feedback, passing each call on with its
 * own instant. Only on_report_block adds work of its own: it derives a round trip before handing
 * over the block. The bitrates are kept twice, here as integers for the getters and in the
 * estimator as doubles, so both setters must update both copies.
 */
#include "rtc/peer_bandwidth.h"

#include <chrono>

#include "rtc/peer_state.h"
#include "rtc/rtcp/ntp_time.h"

namespace sorvan::rtc {

EgressEstimator::EgressEstimator(uint64_t initial_bitrate, rtcp::NtpClock ntp)
    : estimator_(
          cc::BandwidthEstimator::Config{.initial_bps = static_cast<double>(initial_bitrate)}),
      ntp_(ntp),
      current_(initial_bitrate) {
  estimator_.set_current_bitrate(static_cast<double>(initial_bitrate));
}

void EgressEstimator::on_packet_sent(int64_t transport_sequence, size_t bytes, base::Instant at) {
  estimator_.on_packet_sent(transport_sequence, bytes, at);
}

void EgressEstimator::on_transport_feedback(const rtcp::TransportFeedback& feedback,
                                            base::Instant at) {
  estimator_.on_transport_feedback(feedback, at);
}

void EgressEstimator::on_remb(uint64_t bits_per_second, base::Instant at) {
  estimator_.on_remb(bits_per_second, at);
}

void EgressEstimator::on_report_block(const rtcp::ReportBlock& block, base::Instant at) {
  if (block.last_sr != 0) {
    // RFC 3550 §6.4.1: A − LSR − DLSR, all in 1/65536 s, modulo 2^32.
    const uint32_t arrival = rtcp::compact_ntp(ntp_.ntp_time(at));
    // Unsigned subtraction keeps this right when the compact clock wraps. Arrival 0x00050000, LSR
    // 0x00020000 and DLSR 0x00028000 leave 0x8000, which is 0.5 s.
    const uint32_t rtt_units = arrival - block.last_sr - block.delay_since_last_sr;
    // A wrapped (negative) or absurd value comes from a broken report; ignore it.
    if (rtt_units < (60u << 16)) {
      estimator_.on_rtt(std::chrono::duration_cast<base::Clock::duration>(
          std::chrono::duration<double>(rtt_units / 65536.0)));
    }
  }
  // The loss figures are passed on even when no round trip could be taken from the block.
  estimator_.on_report_block(block, at);
}

void EgressEstimator::set_current_bitrate(uint64_t bits_per_second) {
  current_ = bits_per_second;
  estimator_.set_current_bitrate(static_cast<double>(bits_per_second));
}

void EgressEstimator::set_desired_bitrate(uint64_t bits_per_second) {
  desired_ = bits_per_second;
  estimator_.set_desired_bitrate(static_cast<double>(bits_per_second));
}

}  // namespace sorvan::rtc
