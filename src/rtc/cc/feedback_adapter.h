#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "rtc/cc/sequence_unwrapper.h"
#include "rtc/rtcp/packets.h"

namespace sorvan::rtc::cc {

// One sent packet as the feedback reports it. `arrival` is on the receiver's clock, shifted so
// that the first feedback's reference time falls on the local instant it was received: only
// differences between arrivals mean anything.
struct PacketResult {
  int64_t sequence = 0;  // unwrapped transport-wide number
  size_t size = 0;
  base::Instant send_time;
  std::optional<base::Instant> arrival;  // empty: reported lost
  bool late = false;                     // received after an earlier report had it missing
};

struct FeedbackReport {
  base::Instant received_at;
  std::vector<PacketResult> packets;  // packets reported for the first time, by sequence
  size_t lost = 0;                    // of those, reported missing
  size_t received = 0;                // received, reported for the first time
  size_t late = 0;                    // received after an earlier feedback had them missing
  size_t bytes_in_flight = 0;         // sent, not yet reported, after this feedback
  // Local time from sending the newest reported packet to this feedback: round trip plus the
  // receiver's feedback interval, an upper bound on the round-trip time.
  std::optional<base::Clock::duration> feedback_delay;
};

// The per-packet send record and its matching against transport-wide feedback.
class FeedbackAdapter {
 public:
  void on_sent(int64_t sequence, size_t size, base::Instant at);

  // Packets this feedback reports that were sent and not reported before. A packet reported
  // missing and later received is returned again with its arrival; one already received is
  // never returned twice. Numbers we have no record of (never sent, forgotten) are skipped.
  FeedbackReport on_feedback(const rtcp::TransportFeedback& feedback, base::Instant now);

  size_t bytes_in_flight() const { return in_flight_bytes_; }
  size_t records() const { return records_.size(); }

 private:
  enum class Status : uint8_t { sent, lost, received };
  struct Record {
    size_t size = 0;
    base::Instant send_time;
    Status status = Status::sent;
  };
  Record* find(int64_t sequence);
  void forget_old(base::Instant now);

  std::deque<Record> records_;  // records_[i] is sequence first_sequence_ + i
  int64_t first_sequence_ = 0;
  size_t in_flight_bytes_ = 0;

  std::optional<int64_t> reference_units_;  // unwrapped 64 ms units of the last feedback
  int64_t first_reference_us_ = 0;
  base::Instant anchor_;
};

}  // namespace sorvan::rtc::cc
