#include "session/frame_latency.h"

#include <algorithm>
#include <chrono>

namespace sorvan::session {

void LatencyDistribution::add(base::Clock::duration d) {
  const double ms = std::max(std::chrono::duration<double, std::milli>(d).count(), 0.0);
  const auto bin = std::min<size_t>(static_cast<size_t>(ms * 10), kBins - 1);
  ++bins_[bin];
  ++count_;
  sum_ms_ += std::min(ms, kBins / 10.0);
}

double LatencyDistribution::mean_ms() const {
  return count_ ? sum_ms_ / static_cast<double>(count_) : 0.0;
}

double LatencyDistribution::p95_ms() const {
  if (count_ == 0) return 0.0;
  // The smallest bin at which at least 95 % of the samples are counted.
  const uint64_t wanted = (count_ * 95 + 99) / 100;
  uint64_t seen = 0;
  for (size_t i = 0; i < kBins; ++i) {
    seen += bins_[i];
    if (seen >= wanted) return static_cast<double>(i + 1) / 10.0;
  }
  return kBins / 10.0;
}

void FrameLatencySplit::written(base::Instant capture, base::Instant encoded,
                                VideoQueueCounts after_write) {
  capture_to_encoded_.add(encoded - capture);
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back({encoded, after_write.taken});
}

void FrameLatencySplit::progress(VideoQueueCounts counts, base::Instant now) {
  while (!pending_.empty() && pending_.front().packets <= counts.left) {
    encoded_to_sent_.add(now - pending_.front().encoded);
    pending_.pop_front();
  }
}

}  // namespace sorvan::session
