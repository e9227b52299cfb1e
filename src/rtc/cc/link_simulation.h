#pragma once

// An in-process path for the congestion controller: a sender (video frames at an encoder
// target that follows the estimate, audio every 20 ms, pacer, transport-wide numbers, RTX
// answers to NACKs) feeding a bottleneck queue with delay and random loss, and a receiver
// that sends transport-wide feedback every 100 ms (written and parsed as real RTCP) and NACKs,
// or, like a receiver without transport-wide feedback, receiver reports every second (fraction
// lost, and LSR/DLSR against sender reports that cross the same bottleneck).
// Everything is deterministic for a given seed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "rtc/cc/bandwidth_estimator.h"
#include "rtc/cc/pacer.h"
#include "rtc/cc/retransmission_limiter.h"
#include "rtc/cc/sequence_unwrapper.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/writer.h"

namespace sorvan::rtc::cc::sim {

using namespace std::chrono_literals;
using Duration = base::Clock::duration;

struct LinkConfig {
  double capacity_bps = 2'000'000;
  Duration one_way_delay = 40ms;
  double loss = 0;                     // random, before the queue
  size_t queue_limit_bytes = 250'000;  // tail drop beyond this
  double reorder = 0;                  // share of packets held back after the queue...
  Duration reorder_delay = 15ms;       // ...by this much, so that later ones overtake them
};

struct WirePacket {
  int64_t transport_sequence = 0;  // unwrapped on the sender; the wire keeps 16 bits
  int64_t media_sequence = -1;     // video packets (original or resent); -1 audio
  bool retransmission = false;
  size_t bytes = 0;
  base::Instant sent;
  base::Instant arrival;
};

// Bottleneck: a FIFO drained at the capacity, then a fixed delay.
class Bottleneck {
 public:
  Bottleneck(LinkConfig config, uint32_t seed) : config_(config), random_(seed) {}

  void set_capacity(double bps, base::Instant now) {
    settle(now);
    config_.capacity_bps = bps;
  }
  void set_loss(double loss) { config_.loss = loss; }
  const LinkConfig& config() const { return config_; }

  void send(WirePacket packet, base::Instant now) {
    settle(now);
    ++offered_;
    if (std::uniform_real_distribution<double>(0, 1)(random_) < config_.loss) {
      ++random_losses_;
      return;
    }
    if (queue_bytes_ + packet.bytes > config_.queue_limit_bytes) {
      ++queue_drops_;
      return;
    }
    queue_.push_back(packet);
    queue_bytes_ += packet.bytes;
    if (queue_.size() == 1) head_started_ = std::max(now, link_free_);
  }

  // Packets that reached the far end by `now`, in arrival order.
  std::vector<WirePacket> deliver(base::Instant now) {
    settle(now);
    std::vector<WirePacket> out;
    while (!in_flight_.empty() && in_flight_.front().arrival <= now) {
      out.push_back(in_flight_.front());
      in_flight_.pop_front();
    }
    return out;
  }

  size_t queue_bytes() const { return queue_bytes_; }
  uint64_t random_losses() const { return random_losses_; }
  uint64_t queue_drops() const { return queue_drops_; }
  uint64_t offered() const { return offered_; }

 private:
  // Moves every packet whose serialisation has finished by `now` onto the delay line.
  void settle(base::Instant now) {
    while (!queue_.empty()) {
      WirePacket& head = queue_.front();
      const auto start = std::max(head_started_, link_free_);
      const auto done = start + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(
                                    static_cast<double>(head.bytes) * 8 / config_.capacity_bps));
      if (done > now) return;
      link_free_ = done;
      head.arrival = done + config_.one_way_delay;
      if (config_.reorder > 0 &&
          std::uniform_real_distribution<double>(0, 1)(random_) < config_.reorder) {
        head.arrival += config_.reorder_delay;
      }
      queue_bytes_ -= head.bytes;
      const auto later =
          std::upper_bound(in_flight_.begin(), in_flight_.end(), head.arrival,
                           [](base::Instant at, const WirePacket& p) { return at < p.arrival; });
      in_flight_.insert(later, head);
      queue_.pop_front();
      head_started_ = done;
    }
  }

  LinkConfig config_;
  std::mt19937 random_;
  std::deque<WirePacket> queue_;
  std::deque<WirePacket> in_flight_;
  size_t queue_bytes_ = 0;
  base::Instant link_free_{};
  base::Instant head_started_{};
  uint64_t random_losses_ = 0;
  uint64_t queue_drops_ = 0;
  uint64_t offered_ = 0;
};

// The session's rule for the encoder target: follows the estimate down to 90 % of it, up by
// 15 % steps, between a floor and the configured rate.
struct EncoderTarget {
  double configured = 8'000'000;
  double floor = 1'500'000;
  double target = 8'000'000;

  bool on_estimate(double estimate, double actual_bps) {
    const double lower = std::min(floor, configured);
    if (estimate < 0.92 * target && (actual_bps >= 0.55 * target || estimate < 0.95 * actual_bps)) {
      target = std::clamp(0.9 * estimate, lower, configured);
      return true;
    }
    if (target < configured && estimate > 1.12 * target) {
      target = std::min(configured, 1.15 * target);
      return true;
    }
    return false;
  }
};

struct Sample {
  double at_s = 0;
  double estimate_bps = 0;
  double encoder_bps = 0;
  double delivered_bps = 0;   // arrivals over the last 100 ms
  double queue_delay_ms = 0;  // of the last packet to arrive
};

struct Scenario {
  LinkConfig link;
  double configured_bps = 8'000'000;
  double floor_bps = 1'500'000;
  uint32_t seed = 1;
  double frames_per_second = 30;
  Duration key_frame_interval = 3s;
  double key_frame_factor = 4;
  bool send_transport_feedback = true;  // false: the receiver sends REMB only
  double remb_bps = 0;                  // REMB value when feedback is off
  bool send_receiver_reports = false;   // once a second, answering the sender's reports
  bool nack = true;
  // false: the pacer runs at its multiple of the estimate alone (no ceiling, no floor)
  bool pacing_ceiling = true;
  bool pacing_floor = true;  // false: the ceiling alone
  double reports_pacing_factor = BandwidthEstimator::Config{}.reports_pacing_factor;
  // Near the wrap points, so that every run crosses them.
  int64_t first_transport_sequence = 65'000;
  Duration receiver_clock_offset = std::chrono::microseconds(int64_t{64000} * (1 << 24)) - 5s;
};

class Simulation {
 public:
  static constexpr size_t kMaxPayload = 1200;
  static constexpr size_t kOverhead = 50;  // RTP header, extensions, SRTP tag, UDP/IP
  static constexpr size_t kAudioBytes = 160;

  explicit Simulation(Scenario scenario)
      : scenario_(scenario),
        link_(scenario.link, scenario.seed),
        estimator_(
            BandwidthEstimator::Config{.initial_bps = scenario.configured_bps,
                                       .reports_pacing_factor = scenario.reports_pacing_factor}),
        pacer_(scenario.configured_bps),
        random_(scenario.seed * 7919u + 1),
        transport_sequence_(scenario.first_transport_sequence) {
    encoder_.configured = scenario.configured_bps;
    encoder_.target = scenario.configured_bps;
    encoder_.floor = scenario.floor_bps;
    estimator_.set_current_bitrate(encoder_.target);
    estimator_.set_desired_bitrate(0);
  }

  Bottleneck& link() { return link_; }
  BandwidthEstimator& estimator() { return estimator_; }
  const std::vector<Sample>& samples() const { return samples_; }
  const std::vector<double>& estimates() const { return reported_; }
  base::Instant now() const { return now_; }
  double elapsed_s() const { return std::chrono::duration<double>(now_ - start_).count(); }
  double encoder_target() const { return encoder_.target; }

  // Media packets never recovered (lost and not resent in time) and all media packets sent.
  uint64_t media_sent() const { return media_sent_; }
  uint64_t unrecovered() const {
    uint64_t n = 0;
    for (const auto& [sequence, first_missed] : missing_) {
      if (now_ - first_missed > 1s) ++n;
    }
    return n + given_up_;
  }
  uint64_t retransmissions() const { return retransmissions_; }
  uint64_t pacer_drops() const { return pacer_.dropped(); }
  uint64_t report_count() const { return reported_.size(); }
  double max_reports_per_second() const {
    double best = 0;
    for (size_t i = 0; i < report_times_.size(); ++i) {
      size_t j = i;
      while (j < report_times_.size() && report_times_[j] - report_times_[i] < 1.0) ++j;
      best = std::max(best, static_cast<double>(j - i));
    }
    return best;
  }
  // Bits that arrived between two instants (seconds since the start).
  double delivered_bits(double from_s, double to_s) const {
    double bits = 0;
    for (const auto& [at, bytes] : arrivals_) {
      if (at >= from_s && at < to_s) bits += static_cast<double>(bytes) * 8;
    }
    return bits;
  }
  // Queueing delay of the packets that arrived between two instants: mean and 95th percentile.
  std::pair<double, double> queue_delay_ms(double from_s, double to_s) const {
    std::vector<double> delays;
    for (const auto& [at, delay] : delays_) {
      if (at >= from_s && at < to_s) delays.push_back(delay);
    }
    if (delays.empty()) return {0, 0};
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (const double d : delays) sum += d;
    return {sum / static_cast<double>(delays.size()), delays[delays.size() * 95 / 100]};
  }

  void run_for(Duration duration) {
    const auto end = now_ + duration;
    while (now_ < end) step();
  }

 private:
  struct Pending {
    int64_t transport_sequence = 0;
    int64_t media_sequence = -1;
    bool retransmission = false;
    size_t bytes = 0;
  };

  static constexpr int64_t kSenderReport = -2;  // media_sequence of a sender report
  static constexpr size_t kSenderReportBytes = 80;

  // RTCP times in 1/65536 s since the start, as the middle of an NTP time would count them.
  uint32_t compact(base::Instant at) const {
    return static_cast<uint32_t>(std::chrono::duration<double>(at - start_).count() * 65536);
  }

  void step() {
    now_ += 1ms;
    if (scenario_.send_receiver_reports && now_ >= next_sender_report_) {
      next_sender_report_ += 1s;
      link_.send(WirePacket{-1, kSenderReport, false, kSenderReportBytes, now_, {}}, now_);
    }
    produce_media();
    while (auto packet = pacer_.poll(now_)) send(*packet);
    receive();
    send_feedback();
    apply_returning_feedback();
    sample();
  }

  void enqueue(PacketClass kind, Pending packet) {
    pacer_.enqueue(kind, packet.bytes, packet, now_);
  }

  void produce_media() {
    if (now_ >= next_audio_) {
      next_audio_ += 20ms;
      enqueue(PacketClass::audio, Pending{0, -1, false, kAudioBytes + kOverhead});
    }
    if (now_ >= next_frame_) {
      next_frame_ += std::chrono::duration_cast<Duration>(
          std::chrono::duration<double>(1 / scenario_.frames_per_second));
      double frame_bits = encoder_.target / scenario_.frames_per_second;
      if (now_ >= next_key_frame_) {
        next_key_frame_ += scenario_.key_frame_interval;
        frame_bits *= scenario_.key_frame_factor;
      } else {
        // Encoders undershoot between key frames so that the average meets the target.
        const double key_share =
            (scenario_.key_frame_factor - 1) /
            (scenario_.frames_per_second *
             std::chrono::duration<double>(scenario_.key_frame_interval).count());
        frame_bits /= 1 + key_share;
        frame_bits *= std::uniform_real_distribution<double>(0.8, 1.2)(random_);
      }
      auto frame_bytes = static_cast<size_t>(frame_bits / 8);
      frames_.emplace_back(now_, frame_bytes);
      while (frame_bytes > 0) {
        const size_t payload = std::min(frame_bytes, kMaxPayload);
        frame_bytes -= payload;
        const int64_t media = media_sequence_++;
        history_[media] = Sent{payload + kOverhead, now_};
        if (history_.size() > 4096) history_.erase(history_.begin());
        ++media_sent_;
        enqueue(PacketClass::video, Pending{0, media, false, payload + kOverhead});
      }
    }
  }

  void send(Pending packet) {
    // Numbered as it leaves the pacer, so that the numbers follow the sending order.
    packet.transport_sequence = transport_sequence_++;
    estimator_.on_packet_sent(packet.transport_sequence, packet.bytes, now_);
    link_.send(WirePacket{packet.transport_sequence,
                          packet.media_sequence,
                          packet.retransmission,
                          packet.bytes,
                          now_,
                          {}},
               now_);
  }

  void receive() {
    for (const WirePacket& packet : link_.deliver(now_)) {
      if (packet.media_sequence == kSenderReport) {
        last_sender_report_ = {packet.sent, packet.arrival};
        continue;
      }
      const double at_s = std::chrono::duration<double>(packet.arrival - start_).count();
      arrivals_.emplace_back(at_s, packet.bytes);
      const double delay_ms = std::chrono::duration<double, std::milli>(
                                  packet.arrival - packet.sent - link_.config().one_way_delay)
                                  .count();
      delays_.emplace_back(at_s, delay_ms);
      last_delay_ms_ = delay_ms;
      // The receiver sees only the 16-bit number and unwraps it itself.
      const int64_t sequence =
          receiver_unwrapper_.unwrap(static_cast<uint16_t>(packet.transport_sequence));
      received_[sequence] = packet.arrival + scenario_.receiver_clock_offset - start_;
      if (packet.media_sequence >= 0 && !packet.retransmission) ++received_since_report_;
      // A packet reported missing that turns up after all is reported again.
      next_to_report_ = std::min(next_to_report_, sequence);
      if (packet.media_sequence >= 0) on_media(packet.media_sequence);
    }
  }

  void on_media(int64_t sequence) {
    missing_.erase(sequence);
    if (sequence >= next_expected_media_) {
      for (int64_t gap = next_expected_media_; gap < sequence; ++gap) missing_[gap] = now_;
      next_expected_media_ = sequence + 1;
    }
  }

  void send_feedback() {
    if (now_ < next_feedback_) return;
    next_feedback_ += 100ms;
    std::vector<uint8_t> bytes;
    if (scenario_.send_transport_feedback && !received_.empty()) {
      rtcp::TransportFeedback feedback;
      feedback.sender_ssrc = 1;
      feedback.media_ssrc = 2;
      feedback.feedback_count = feedback_count_++;
      const int64_t first = std::max(received_.begin()->first, next_to_report_);
      const int64_t last = received_.rbegin()->first;
      if (last >= first) {
        feedback.base_sequence = static_cast<uint16_t>(first);
        const auto first_arrival = received_.lower_bound(first)->second;
        const int64_t reference_units =
            std::chrono::duration_cast<std::chrono::microseconds>(first_arrival).count() / 64000;
        feedback.reference_time = static_cast<int32_t>(((reference_units & 0xFFFFFF) ^ 0x800000) -
                                                       0x800000);  // 24-bit signed
        int64_t previous_us = reference_units * 64000;
        for (int64_t s = first; s <= last; ++s) {
          rtcp::PacketStatus status{static_cast<uint16_t>(s), false, 0};
          if (const auto it = received_.find(s); it != received_.end()) {
            const int64_t at_us =
                std::chrono::duration_cast<std::chrono::microseconds>(it->second).count();
            status.received = true;
            status.delta_us = at_us - previous_us;
            previous_us = at_us;
          }
          feedback.packets.push_back(status);
        }
        rtcp::write(feedback, bytes);
        next_to_report_ = last + 1;
        while (!received_.empty() && received_.begin()->first < next_to_report_ - 1000) {
          received_.erase(received_.begin());
        }
      }
    }
    if (scenario_.send_receiver_reports && now_ >= next_receiver_report_) {
      next_receiver_report_ += 1s;
      const int64_t expected = next_expected_media_ - expected_at_report_;
      const int64_t lost = std::max<int64_t>(0, expected - received_since_report_);
      cumulative_lost_ += lost;
      rtcp::ReportBlock block;
      block.ssrc = 2;
      block.fraction_lost =
          expected > 0 ? static_cast<uint8_t>(std::min<int64_t>(255, lost * 256 / expected)) : 0;
      block.cumulative_lost = static_cast<int32_t>(cumulative_lost_);
      block.extended_highest_sequence = static_cast<uint32_t>(next_expected_media_ - 1);
      if (last_sender_report_) {
        block.last_sr = compact(last_sender_report_->first);
        block.delay_since_last_sr = compact(now_) - compact(last_sender_report_->second);
      }
      expected_at_report_ = next_expected_media_;
      received_since_report_ = 0;
      rtcp::write(rtcp::ReceiverReport{1, {block}}, bytes);
    }
    if (!scenario_.send_transport_feedback && scenario_.remb_bps > 0) {
      rtcp::write(rtcp::Remb{1, static_cast<uint64_t>(scenario_.remb_bps), {2}}, bytes);
    }
    if (scenario_.nack) {
      rtcp::Nack nack{1, 2, {}};
      for (auto it = missing_.begin(); it != missing_.end();) {
        if (now_ - it->second > 1s) {
          ++given_up_;
          it = missing_.erase(it);
          continue;
        }
        nack.sequence_numbers.push_back(static_cast<uint16_t>(it->first));
        ++it;
      }
      if (!nack.sequence_numbers.empty()) rtcp::write(nack, bytes);
    }
    if (!bytes.empty()) returning_.emplace_back(now_ + link_.config().one_way_delay, bytes);
  }

  void apply_returning_feedback() {
    while (!returning_.empty() && returning_.front().first <= now_) {
      const auto compound = rtcp::parse_compound(returning_.front().second);
      returning_.pop_front();
      if (!compound) continue;
      for (const rtcp::Packet& packet : compound->packets) {
        if (const auto* feedback = std::get_if<rtcp::TransportFeedback>(&packet)) {
          estimator_.on_transport_feedback(*feedback, now_);
        } else if (const auto* remb = std::get_if<rtcp::Remb>(&packet)) {
          estimator_.on_remb(remb->bitrate_bps, now_);
        } else if (const auto* rr = std::get_if<rtcp::ReceiverReport>(&packet)) {
          for (const rtcp::ReportBlock& block : rr->reports) {
            if (block.last_sr != 0) {
              // A − LSR − DLSR, as the peer computes it from the NTP times.
              const uint32_t units = compact(now_) - block.last_sr - block.delay_since_last_sr;
              estimator_.on_rtt(std::chrono::duration_cast<Duration>(
                  std::chrono::duration<double>(units / 65536.0)));
            }
            estimator_.on_report_block(block, now_);
          }
        } else if (const auto* nack = std::get_if<rtcp::Nack>(&packet)) {
          on_nack(*nack);
        }
      }
    }
    if (scenario_.pacing_ceiling) {
      pacer_.set_target_bitrate(estimator_.target_bps(), estimator_.pacing_ceiling_bps(),
                                scenario_.pacing_floor ? estimator_.pacing_floor_bps() : 0);
    } else {
      pacer_.set_target_bitrate(estimator_.target_bps());
    }
    if (const auto estimate = estimator_.poll_estimate(now_)) {
      reported_.push_back(*estimate);
      report_times_.push_back(elapsed_s());
      while (!frames_.empty() && now_ - frames_.front().first > 1s) frames_.pop_front();
      double actual = 0;
      for (const auto& [at, bytes] : frames_) actual += static_cast<double>(bytes) * 8;
      if (encoder_.on_estimate(*estimate, actual)) estimator_.set_current_bitrate(encoder_.target);
    }
  }

  void on_nack(const rtcp::Nack& nack) {
    for (const uint16_t wire : nack.sequence_numbers) {
      const int64_t media = SequenceUnwrapper<16>::nearest(wire, media_sequence_ - 1);
      const auto it = history_.find(media);
      if (it == history_.end()) continue;
      if (!limiter_.allow(2, wire, it->second.bytes, it->second.at, now_, estimator_.rtt(),
                          estimator_.target_bps())) {
        continue;
      }
      ++retransmissions_;
      enqueue(PacketClass::retransmission, Pending{0, media, true, it->second.bytes + 2});
    }
  }

  void sample() {
    if (now_ < next_sample_) return;
    next_sample_ += 100ms;
    const double t = elapsed_s();
    samples_.push_back(Sample{t, estimator_.target_bps(), encoder_.target,
                              delivered_bits(t - 0.1, t) / 0.1, last_delay_ms_});
  }

  Scenario scenario_;
  Bottleneck link_;
  BandwidthEstimator estimator_;
  Pacer<Pending> pacer_;
  RetransmissionLimiter limiter_;
  EncoderTarget encoder_;
  std::mt19937 random_;
  base::Instant start_{std::chrono::hours(1000)};
  base::Instant now_ = start_;
  base::Instant next_audio_ = start_;
  base::Instant next_frame_ = start_;
  base::Instant next_key_frame_ = start_;
  base::Instant next_feedback_ = start_ + 100ms;
  base::Instant next_sender_report_ = start_ + 200ms;
  base::Instant next_receiver_report_ = start_ + 1s;
  base::Instant next_sample_ = start_ + 100ms;
  int64_t transport_sequence_;
  int64_t media_sequence_ = 0;
  struct Sent {
    size_t bytes = 0;
    base::Instant at;
  };
  std::map<int64_t, Sent> history_;
  std::deque<std::pair<base::Instant, size_t>> frames_;
  // Receiver side.
  SequenceUnwrapper<16> receiver_unwrapper_;
  std::map<int64_t, Duration> received_;  // arrival on the receiver's clock
  int64_t next_to_report_ = 0;            // the first feedback starts at the first packet received
  uint8_t feedback_count_ = 0;
  int64_t next_expected_media_ = 0;
  std::map<int64_t, base::Instant> missing_;
  uint64_t given_up_ = 0;
  std::optional<std::pair<base::Instant, base::Instant>> last_sender_report_;  // sent, arrived
  int64_t expected_at_report_ = 0;
  int64_t received_since_report_ = 0;
  int64_t cumulative_lost_ = 0;
  std::deque<std::pair<base::Instant, std::vector<uint8_t>>> returning_;
  // Records.
  std::vector<std::pair<double, size_t>> arrivals_;
  std::vector<std::pair<double, double>> delays_;
  double last_delay_ms_ = 0;
  std::vector<double> reported_;
  std::vector<double> report_times_;
  std::vector<Sample> samples_;
  uint64_t media_sent_ = 0;
  uint64_t retransmissions_ = 0;
};

}  // namespace sorvan::rtc::cc::sim
