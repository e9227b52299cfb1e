#pragma once

#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// The rate at which the receiver got our packets, from their arrival times: bytes counted over
// a window (500 ms for the first sample, 150 ms after), each sample merged into the estimate
// by its uncertainty, so that a single short window moves it little.
class AcknowledgedBitrate {
 public:
  void on_acknowledged(base::Instant arrival, size_t bytes);
  std::optional<double> bitrate_bps() const {
    return estimate_kbps_ ? std::optional(*estimate_kbps_ * 1000) : std::nullopt;
  }

 private:
  std::optional<double> sample_kbps(base::Instant arrival, size_t bytes, double window_ms);

  std::optional<double> estimate_kbps_;
  double variance_ = 50;
  double window_sum_bytes_ = 0;
  double window_elapsed_ms_ = 0;
  std::optional<base::Instant> previous_;
};

}  // namespace sorvan::rtc::cc
