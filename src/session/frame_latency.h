#pragma once

// Where a video frame's time goes between the capture instant and the wire: the pipeline's
// conversion and encoding, then the session and the stack's send queue.

#include <array>
#include <cstdint>
#include <deque>

#include "base/clock.h"
#include "rtc/peer.h"

namespace sorvan::session {

// Mean and 95th percentile of durations, in 0.1 ms bins up to 2 s (longer ones count as 2 s),
// so that an hour of frames costs no more memory than a second.
class LatencyDistribution {
 public:
  void add(base::Clock::duration d);
  uint64_t count() const { return count_; }
  double mean_ms() const;
  // The upper edge of the bin holding the 95th percentile; 0 without samples.
  double p95_ms() const;

 private:
  static constexpr size_t kBins = 20'000;
  std::array<uint32_t, kBins> bins_{};
  uint64_t count_ = 0;
  double sum_ms_ = 0;
};

// The stack's cumulative counts of video packets: taken in, and gone from its send queue.
using VideoQueueCounts = rtc::Peer::VideoQueueCounts;

// Frames written to the stack whose packets are still queued there; each is done once as many
// packets have left the queue as had been taken in when it was written.
class FrameLatencySplit {
 public:
  // A frame the stack accepted, with the counts just after the write.
  void written(base::Instant capture, base::Instant encoded, VideoQueueCounts after_write);
  // The frames whose packets have all left by now.
  void progress(VideoQueueCounts counts, base::Instant now);

  const LatencyDistribution& capture_to_encoded() const { return capture_to_encoded_; }
  const LatencyDistribution& encoded_to_sent() const { return encoded_to_sent_; }

 private:
  struct Pending {
    base::Instant encoded;
    uint64_t packets = 0;
  };
  // At 60 frames a second, two seconds' worth waiting means the queue drops them anyway.
  static constexpr size_t kMaxPending = 240;
  std::deque<Pending> pending_;
  LatencyDistribution capture_to_encoded_;
  LatencyDistribution encoded_to_sent_;
};

}  // namespace sorvan::session
