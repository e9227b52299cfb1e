#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "rtc/cc/bandwidth_estimator.h"
#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtcp/packets.h"

namespace sorvan::rtc {

// The peer's egress bandwidth estimator: it sees every RTP packet leave with its transport-wide
// number and every piece of feedback arrive, and reports the send-side estimate (delay- and
// loss-based, under REMB) as it changes.
class EgressEstimator {
 public:
  // `ntp` must be the clock our sender reports use, since round trips come from their LSR.
  explicit EgressEstimator(uint64_t initial_bitrate, rtcp::NtpClock ntp = {});

  void on_packet_sent(int64_t transport_sequence, size_t bytes, base::Instant at);
  void on_transport_feedback(const rtcp::TransportFeedback& feedback, base::Instant at);
  void on_remb(uint64_t bits_per_second, base::Instant at);
  // Round trip from LSR/DLSR (against the NTP time our sender reports carry), and the loss
  // the receiver saw.
  void on_report_block(const rtcp::ReportBlock& block, base::Instant at);

  void set_current_bitrate(uint64_t bits_per_second);
  void set_desired_bitrate(uint64_t bits_per_second);
  uint64_t current_bitrate() const { return current_; }
  uint64_t desired_bitrate() const { return desired_; }

  // A new estimate for the session, at most a few times a second.
  std::optional<double> poll_estimate(base::Instant now) { return estimator_.poll_estimate(now); }

  double target_bps() const { return estimator_.target_bps(); }
  base::Clock::duration rtt() const { return estimator_.rtt(); }
  const cc::BandwidthEstimator& estimator() const { return estimator_; }

 private:
  cc::BandwidthEstimator estimator_;
  rtcp::NtpClock ntp_;
  uint64_t current_ = 0;
  uint64_t desired_ = 0;
};

}  // namespace sorvan::rtc
