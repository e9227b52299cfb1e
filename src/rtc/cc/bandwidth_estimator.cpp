#include "rtc/cc/bandwidth_estimator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

// Without transport-wide feedback for this long, a REMB-only receiver is assumed.
constexpr auto kFeedbackTimeout = 3s;
// Over the capacity last seen, so that a path that got faster can show it.
constexpr double kPacingCeilingHeadroom = 1.2;
// Without transport-wide feedback: a round trip this far above the smallest seen is a queue
// standing at a bottleneck (which drops only once it is full).
constexpr auto kStandingQueue = 60ms;
// Less than that, but more than a receiver's timing wobbles: the queue is forming, and the
// rate stops growing into it.
constexpr auto kRisingQueue = 25ms;
// Report blocks name our streams only; more than this are not ours. A step of the highest
// sequence number this large is a restarted or foreign count, not packets sent.
constexpr size_t kMaxReportedStreams = 16;
// The largest loss fraction that widens the report-only pacing ceiling for resends.
constexpr double kMaxResendRoom = 0.5;
constexpr int64_t kMaxReportStep = 1 << 15;

}  // namespace

BandwidthEstimator::BandwidthEstimator(Config config)
    : config_(config),
      rate_control_(config.initial_bps),
      loss_bound_(config.initial_bps),
      current_(config.initial_bps) {}

void BandwidthEstimator::on_packet_sent(int64_t transport_sequence, size_t bytes,
                                        base::Instant at) {
  adapter_.on_sent(transport_sequence, bytes, at);
}

bool BandwidthEstimator::twcc_active(base::Instant now) const {
  return last_feedback_ && now - *last_feedback_ < kFeedbackTimeout;
}

void BandwidthEstimator::on_rtt(base::Clock::duration rtt) {
  if (rtt < 0ns) return;
  // A round trip below the report's resolution (on one host) still is one: keep it apart
  // from the feedback delay, which adds the receiver's feedback interval.
  rtt = std::max<base::Clock::duration>(rtt, 1ms);
  measured_rtt_ = rtt;
  min_rtt_ = min_rtt_ ? std::min(*min_rtt_, rtt) : rtt;
  rtt_ = rtt;
  rate_control_.set_rtt(rtt_);
  loss_bound_.set_rtt(rtt_);
}

void BandwidthEstimator::on_transport_feedback(const rtcp::TransportFeedback& feedback,
                                               base::Instant now) {
  FeedbackReport report = adapter_.on_feedback(feedback, now);
  ++feedback_count_;
  last_feedback_ = now;
  have_input_ = true;
  if (!measured_rtt_ && report.feedback_delay) {
    // Without report blocks, the feedback delay is the best round-trip figure there is.
    const auto sample = *report.feedback_delay;
    rtt_ = rtt_ == 200ms && feedback_count_ == 1 ? sample : (rtt_ * 7 + sample) / 8;
    rate_control_.set_rtt(rtt_);
    loss_bound_.set_rtt(rtt_);
  }

  std::vector<const PacketResult*> received;
  for (const PacketResult& packet : report.packets) {
    if (packet.arrival) received.push_back(&packet);
  }
  std::stable_sort(received.begin(), received.end(),
                   [](const auto* a, const auto* b) { return *a->arrival < *b->arrival; });
  for (const PacketResult* packet : received) {
    acknowledged_.on_acknowledged(*packet->arrival, packet->size);
    if (const auto delta = inter_arrival_.add(packet->send_time, *packet->arrival, packet->size)) {
      detector_.update(delta->arrival_delta_ms, delta->send_delta_ms, delta->arrival, now);
    }
  }

  const double before = target_bps();
  const auto acknowledged = acknowledged_.bitrate_bps();
  if (!received.empty()) {
    if (detector_.state() != BandwidthUsage::overusing ||
        rate_control_.time_to_reduce_further(now, acknowledged)) {
      rate_control_.update(detector_.state(), acknowledged, now);
    }
  }
  // Losses count against the rate in force when the packets left: those sent before the last
  // decrease were lost at the old rate, which is already given up.
  size_t lost = 0;
  size_t late = 0;
  size_t total = 0;
  for (const PacketResult& packet : report.packets) {
    if (decreased_at_ && packet.send_time < *decreased_at_) continue;
    if (packet.late) {
      ++late;
    } else {
      ++total;
      lost += packet.arrival ? 0 : 1;
    }
  }
  loss_bound_.on_packets(lost, late, total, target_bps(), now);
  if (target_bps() < before) decreased_at_ = now;
}

void BandwidthEstimator::on_remb(uint64_t bits_per_second, base::Instant now) {
  remb_ = static_cast<double>(bits_per_second);
  have_input_ = true;
  (void)now;
}

void BandwidthEstimator::on_report_block(const rtcp::ReportBlock& block, base::Instant now) {
  if (twcc_active(now)) return;  // the feedback counts losses packet by packet
  have_input_ = true;
  // Only a block with its own round trip (LSR set) tells of the queue now. A queue stands once
  // two reports in a row show it: one late report (a busy receiver) is not one yet.
  PathQueue queue = PathQueue::none;
  if (block.last_sr != 0 && measured_rtt_ && min_rtt_) {
    const auto excess = *measured_rtt_ - *min_rtt_;
    const bool above = excess > kStandingQueue;
    if (above && previous_rtt_above_) {
      queue = PathQueue::standing;
    } else if (excess > kRisingQueue) {
      queue = PathQueue::rising;
    }
    previous_rtt_above_ = above;
    queue_in_round_trip_ = excess > kRisingQueue;
  }
  // Packets expected and lost since the stream's last report, not the block's own fraction:
  // a small stream (audio) over a short interval shows random loss far above its rate, and the
  // loss bound gathers small batches until they say something.
  if (report_counts_.size() > kMaxReportedStreams) report_counts_.clear();
  ReportCounts& last = report_counts_[block.ssrc];
  size_t expected = 0;
  size_t lost = 0;
  const int64_t highest = block.extended_highest_sequence;
  if (last.known && highest >= last.highest && highest - last.highest < kMaxReportStep) {
    expected = static_cast<size_t>(highest - last.highest);
    const int64_t newly_lost = int64_t{block.cumulative_lost} - last.cumulative_lost;
    lost = static_cast<size_t>(std::clamp<int64_t>(newly_lost, 0, static_cast<int64_t>(expected)));
  }
  last = ReportCounts{true, highest, block.cumulative_lost};
  const double before = target_bps();
  loss_bound_.on_packets(lost, 0, expected, target_bps(), now, queue);
  if (target_bps() < before) decreased_at_ = now;
}

double BandwidthEstimator::target_bps() const {
  const bool delay_based = last_feedback_.has_value();
  double target = loss_bound_.bound_bps();
  if (delay_based) target = std::min(target, rate_control_.bitrate());
  if (remb_) target = std::min(target, *remb_);  // the receiver's own limit always holds
  if (!delay_based && !remb_) target = std::min(target, config_.initial_bps);
  return target;
}

std::optional<double> BandwidthEstimator::pacing_ceiling_bps() const {
  if (reports_alone_below_start()) return reports_pacing_bps();
  const LinkCapacity& capacity = rate_control_.link_capacity();
  if (!capacity.known()) return std::nullopt;
  return kPacingCeilingHeadroom * capacity.estimate_bps();
}

double BandwidthEstimator::pacing_floor_bps() const {
  return reports_alone_below_start() ? reports_pacing_bps() : 0;
}

double BandwidthEstimator::reports_pacing_bps() const {
  // Reports (and REMB) come a second apart and lag the queue they describe; the rate in use is
  // what a burst is known to fit. The encoder's rate counts when above the estimate (held at
  // its floor): the pacer must still pass what is made. Loss while the round trip shows no
  // queue is the path's own, and its resends need room on top; loss at a queue gets none, or
  // the resends would feed the queue that dropped the originals.
  const double loss =
      queue_in_round_trip_
          ? 0
          : std::clamp(loss_bound_.last_loss_fraction().value_or(0), 0.0, kMaxResendRoom);
  return config_.reports_pacing_factor * std::max(target_bps(), current_) / (1 - loss);
}

bool BandwidthEstimator::reports_alone_below_start() const {
  // Until the estimate has come below the start rate, that rate is what was asked for, not
  // anything the path has shown: media made at it may overshoot it and must not back up here.
  return have_input_ && !last_feedback_ && target_bps() < config_.initial_bps;
}

double BandwidthEstimator::padding_bps() const {
  if (desired_ <= current_) return 0;
  return std::max(0.0, std::min(desired_, target_bps()) - current_);
}

std::optional<double> BandwidthEstimator::poll_estimate(base::Instant now) {
  if (!have_input_) return std::nullopt;
  const double target = target_bps();
  if (last_report_time_ && now - *last_report_time_ < config_.min_report_interval) {
    return std::nullopt;
  }
  if (last_reported_ && now - *last_report_time_ < config_.refresh_interval &&
      std::fabs(target - *last_reported_) < config_.min_report_change * *last_reported_) {
    return std::nullopt;
  }
  last_reported_ = target;
  last_report_time_ = now;
  return target;
}

}  // namespace sorvan::rtc::cc
