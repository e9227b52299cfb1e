/*
 * Matches transport feedback to the packets sent, giving each an arrival time or a loss, and
 * tracks the bytes in flight. on_sent stores records so that index i holds sequence
 * first_sequence_ + i; on_feedback looks them up through find and moves their status from sent to
 * lost or received. Both drop old records from the front, and first_sequence_ must advance with
 * every pop.
 */
#include "rtc/cc/feedback_adapter.h"

#include <algorithm>
#include <chrono>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

// Feedback comes within a second or two; older records only cost memory.
constexpr auto kRecordLifetime = 10s;
constexpr size_t kMaxRecords = 1 << 15;

}  // namespace

void FeedbackAdapter::on_sent(int64_t sequence, size_t size, base::Instant at) {
  const int64_t next = first_sequence_ + static_cast<int64_t>(records_.size());
  if (!records_.empty() && sequence < next) {
    // Numbered earlier but sent later (audio overtaking queued video): fill its slot once.
    if (sequence < first_sequence_) return;
    Record& slot = records_[static_cast<size_t>(sequence - first_sequence_)];
    if (slot.size != 0) return;
    slot = Record{size, at, Status::sent};
    in_flight_bytes_ += size;
    return;
  }
  // A jump of more than 32,768 numbers restarts the history instead of filling that many slots.
  if (records_.empty() || sequence - next > static_cast<int64_t>(kMaxRecords)) {
    records_.clear();
    in_flight_bytes_ = 0;
    first_sequence_ = sequence;
  } else {
    // Numbers stamped but never sent (dropped by the pacer) leave empty slots.
    for (int64_t gap = next; gap < sequence; ++gap)
      records_.push_back(Record{0, at, Status::received});
  }
  records_.push_back(Record{size, at, Status::sent});
  in_flight_bytes_ += size;
  forget_old(at);
}

void FeedbackAdapter::forget_old(base::Instant now) {
  while (!records_.empty() &&
         (records_.size() > kMaxRecords || now - records_.front().send_time > kRecordLifetime)) {
    // Lost and received records already left the count when their feedback came.
    if (records_.front().status == Status::sent) in_flight_bytes_ -= records_.front().size;
    records_.pop_front();
    ++first_sequence_;
  }
}

FeedbackAdapter::Record* FeedbackAdapter::find(int64_t sequence) {
  if (sequence < first_sequence_) return nullptr;
  const auto index = static_cast<size_t>(sequence - first_sequence_);
  if (index >= records_.size()) return nullptr;
  Record& record = records_[index];
  // Size 0 marks a slot whose packet has not been sent, so feedback on it yields no result.
  return record.size == 0 ? nullptr : &record;
}

FeedbackReport FeedbackAdapter::on_feedback(const rtcp::TransportFeedback& feedback,
                                            base::Instant now) {
  FeedbackReport report;
  report.received_at = now;
  forget_old(now);

  // The reference time is a 24-bit count of 64 ms; consecutive feedback lies close together.
  const int64_t units =
      reference_units_ ? SequenceUnwrapper<24>::nearest(feedback.reference_time, *reference_units_)
                       : int64_t{feedback.reference_time};
  if (!reference_units_) {
    first_reference_us_ = units * 64000;
    // The receiver's clock is unrelated to ours, so its first reference time is pinned to now.
    // Later arrivals keep that offset: a reference two units on lies 128 ms after anchor_.
    anchor_ = now;
  }
  reference_units_ = units;
  int64_t arrival_us = units * 64000 - first_reference_us_;

  if (records_.empty()) return report;
  const int64_t newest = first_sequence_ + static_cast<int64_t>(records_.size()) - 1;
  const int64_t base = SequenceUnwrapper<16>::nearest(feedback.base_sequence, newest);

  std::optional<base::Instant> newest_send;
  for (size_t i = 0; i < feedback.packets.size(); ++i) {
    const rtcp::PacketStatus& status = feedback.packets[i];
    // Deltas build on each other, so each is added even when its packet is skipped below;
    // otherwise later arrivals would be shifted.
    if (status.received) arrival_us += status.delta_us;
    Record* record = find(base + static_cast<int64_t>(i));
    if (!record || record->status == Status::received) continue;
    // A repeated loss report is not counted again, while a packet reported lost may still turn out
    // received.
    if (!status.received && record->status == Status::lost) continue;
    PacketResult result{base + static_cast<int64_t>(i), record->size, record->send_time, {}};
    if (record->status == Status::sent) in_flight_bytes_ -= record->size;
    if (status.received) {
      result.arrival = anchor_ + std::chrono::microseconds(arrival_us);
      // Read before the status changes: a packet already reported lost counts as late, not as
      // received.
      result.late = record->status == Status::lost;
      ++(result.late ? report.late : report.received);
      record->status = Status::received;
      if (!newest_send || record->send_time > *newest_send) newest_send = record->send_time;
    } else {
      record->status = Status::lost;
      ++report.lost;
    }
    report.packets.push_back(result);
  }
  report.bytes_in_flight = in_flight_bytes_;
  if (newest_send) report.feedback_delay = now - *newest_send;
  return report;
}

}  // namespace sorvan::rtc::cc
