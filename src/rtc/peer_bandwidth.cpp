#include "rtc/peer_bandwidth.h"

namespace sorvan::rtc {

void EgressEstimator::on_packet_sent(int64_t transport_sequence, size_t bytes, base::Instant at) {
  sent_.push_back(SentPacket{transport_sequence, bytes, at});
  // Feedback arrives within a few hundred milliseconds; older sends cannot be matched anyway.
  while (!sent_.empty() && at - sent_.front().at > std::chrono::seconds(2)) sent_.pop_front();
}

void EgressEstimator::on_transport_feedback(const rtcp::TransportFeedback&, base::Instant) {
  ++feedback_count_;
}

void EgressEstimator::on_remb(uint64_t bits_per_second, base::Instant) {
  last_remb_ = bits_per_second;
}

void EgressEstimator::on_report_block(const rtcp::ReportBlock&, base::Instant) {}

}  // namespace sorvan::rtc
