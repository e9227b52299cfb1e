#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "base/clock.h"
#include "rtc/rtcp/packets.h"

namespace sorvan::rtc {

// The seam for the egress bandwidth estimator: it sees every RTP packet leave with its
// transport-wide number and every piece of feedback arrive. The delay- and loss-based
// estimator replaces the body of poll_estimate; until then it reports nothing.
class EgressEstimator {
 public:
  explicit EgressEstimator(uint64_t initial_bitrate) : current_(initial_bitrate) {}

  void on_packet_sent(int64_t transport_sequence, size_t bytes, base::Instant at);
  void on_transport_feedback(const rtcp::TransportFeedback& feedback, base::Instant at);
  void on_remb(uint64_t bits_per_second, base::Instant at);
  void on_report_block(const rtcp::ReportBlock& block, base::Instant at);

  void set_current_bitrate(uint64_t bits_per_second) { current_ = bits_per_second; }
  void set_desired_bitrate(uint64_t bits_per_second) { desired_ = bits_per_second; }
  uint64_t current_bitrate() const { return current_; }
  uint64_t desired_bitrate() const { return desired_; }

  std::optional<double> poll_estimate() { return std::nullopt; }

  // What has been collected, for the estimator to come and for tests.
  struct SentPacket {
    int64_t transport_sequence = 0;
    size_t bytes = 0;
    base::Instant at;
  };
  const std::deque<SentPacket>& sent() const { return sent_; }
  size_t feedback_count() const { return feedback_count_; }
  std::optional<uint64_t> last_remb() const { return last_remb_; }

 private:
  uint64_t current_ = 0;
  uint64_t desired_ = 0;
  std::deque<SentPacket> sent_;
  size_t feedback_count_ = 0;
  std::optional<uint64_t> last_remb_;
};

}  // namespace sorvan::rtc
