#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "base/clock.h"
#include "rtc/cc/acknowledged_bitrate.h"
#include "rtc/cc/aimd_rate_control.h"
#include "rtc/cc/feedback_adapter.h"
#include "rtc/cc/inter_arrival.h"
#include "rtc/cc/loss_based_bound.h"
#include "rtc/cc/trendline.h"
#include "rtc/rtcp/packets.h"

namespace sorvan::rtc::cc {

// The send-side estimate of the rate the path carries: the smaller of a delay-based rate
// (inter-arrival groups → trendline detector → AIMD) and a loss-based bound, under the
// receiver's REMB when it sends one. Without transport-wide feedback the REMB is the estimate.
class BandwidthEstimator {
 public:
  struct Config {
    double initial_bps = 1'000'000;
    // Reports: at most one per interval, and only for a change of at least this fraction.
    base::Clock::duration min_report_interval = std::chrono::milliseconds(250);
    double min_report_change = 0.03;
    // An unchanged estimate is repeated this often: a reader that set one aside (its sender
    // was still ramping up) sees it again.
    base::Clock::duration refresh_interval = std::chrono::seconds(1);
    // Without transport-wide feedback the capacity is never seen: media is paced at no more than
    // this multiple of the rate in use (the estimate, or the encoder's rate when that is higher),
    // widened for the resends of loss that comes without a queue. Below the pacer's own
    // multiple, and close to 1: a key frame then queues here, not at a bottleneck whose short
    // queue would cut its tail.
    double reports_pacing_factor = 1.2;
  };

  explicit BandwidthEstimator(Config config);

  void on_packet_sent(int64_t transport_sequence, size_t bytes, base::Instant at);
  void on_transport_feedback(const rtcp::TransportFeedback& feedback, base::Instant now);
  void on_remb(uint64_t bits_per_second, base::Instant now);
  // A receiver report's loss for our media, used while there is no transport-wide feedback:
  // then reports alone make the estimate (loss bound, and a cut when the round trip shows a
  // standing queue), never above the initial rate unless a REMB says more.
  void on_report_block(const rtcp::ReportBlock& block, base::Instant now);
  void on_rtt(base::Clock::duration rtt);

  // The rate the media is being produced at and the rate the sender would like to reach; the
  // difference, when positive and within the estimate, is what padding may fill to probe.
  void set_current_bitrate(double bps) { current_ = bps; }
  void set_desired_bitrate(double bps) { desired_ = bps; }
  double current_bitrate() const { return current_; }
  double desired_bitrate() const { return desired_; }
  double padding_bps() const;

  double target_bps() const;
  // A cap on the pacing rate, so that a key frame does not leave at a multiple of the estimate
  // that overflows a short queue at the bottleneck: near the capacity the path has shown (the
  // acknowledged rate at overuse) once it has; while receiver reports or REMB alone make the
  // estimate, which never show it, a small multiple of the rate in use once the estimate is
  // below the start rate. Nothing before that, nor while transport-wide feedback has not shown
  // the capacity yet.
  std::optional<double> pacing_ceiling_bps() const;
  // The least rate the pacer may run at: while reports or REMB alone make the estimate, that
  // same ceiling, since what the encoder makes (held at its floor) can be above a multiple of
  // the estimate; a slower pacer would hold it until it went stale, and receivers report what
  // it drops as lost, which would cut the estimate further. Otherwise 0.
  double pacing_floor_bps() const;
  // A new estimate when it has moved enough since the last one reported (or the last report is
  // a refresh interval old) and the last report is old enough; nothing before the first
  // feedback or REMB.
  std::optional<double> poll_estimate(base::Instant now);

  // Figures for tests and benchmarks.
  double delay_based_bps() const { return rate_control_.bitrate(); }
  double loss_based_bps() const { return loss_bound_.bound_bps(); }
  std::optional<double> acknowledged_bps() const { return acknowledged_.bitrate_bps(); }
  std::optional<double> remb_bps() const { return remb_; }
  BandwidthUsage usage() const { return detector_.state(); }
  const TrendlineDetector& detector() const { return detector_; }
  base::Clock::duration rtt() const { return rtt_; }
  size_t bytes_in_flight() const { return adapter_.bytes_in_flight(); }
  size_t feedback_count() const { return feedback_count_; }

 private:
  bool twcc_active(base::Instant now) const;
  // Receiver reports or REMB alone make the estimate, and it is below the start rate.
  bool reports_alone_below_start() const;
  // The pacing rate while it is: a small multiple of the rate in use, with room for resends.
  double reports_pacing_bps() const;

  Config config_;
  FeedbackAdapter adapter_;
  InterArrival inter_arrival_;
  TrendlineDetector detector_;
  AimdRateControl rate_control_;
  AcknowledgedBitrate acknowledged_;
  LossBasedBound loss_bound_;
  std::optional<double> remb_;
  std::optional<base::Instant> last_feedback_;
  std::optional<base::Clock::duration> measured_rtt_;  // from report blocks
  std::optional<base::Clock::duration> min_rtt_;       // the path's own, without a queue
  bool previous_rtt_above_ = false;   // the last report's round trip showed a queue
  bool queue_in_round_trip_ = false;  // ...or at least one forming
  struct ReportCounts {
    bool known = false;
    int64_t highest = 0;  // extended highest sequence number
    int32_t cumulative_lost = 0;
  };
  std::map<uint32_t, ReportCounts> report_counts_;  // by reported SSRC
  base::Clock::duration rtt_ = std::chrono::milliseconds(200);
  double current_ = 0;
  double desired_ = 0;
  bool have_input_ = false;
  std::optional<base::Instant> decreased_at_;  // the last time the target went down
  std::optional<double> last_reported_;
  std::optional<base::Instant> last_report_time_;
  size_t feedback_count_ = 0;
};

}  // namespace sorvan::rtc::cc
