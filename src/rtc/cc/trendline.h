#pragma once

#include <deque>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "rtc/cc/overuse_threshold.h"

namespace sorvan::rtc::cc {

enum class BandwidthUsage { normal, overusing, underusing };

// Delay-gradient detector: accumulates the one-way delay variation of packet groups, smooths
// it, fits a line over the last groups and compares the (scaled) slope with an adaptive
// threshold. A queue that grows gives a positive slope: overuse.
class TrendlineDetector {
 public:
  static constexpr size_t kWindow = 20;
  static constexpr double kSmoothing = 0.9;
  static constexpr double kGain = 4;
  static constexpr int kMaxDeltas = 60;
  static constexpr double kOveruseTimeMs = 10;

  BandwidthUsage update(double arrival_delta_ms, double send_delta_ms, base::Instant arrival,
                        base::Instant now);
  BandwidthUsage state() const { return state_; }
  double trend() const { return trend_; }
  double modified_trend() const { return modified_trend_; }
  double threshold() const { return threshold_.value(); }

 private:
  void detect(double send_delta_ms, base::Instant now);

  int deltas_ = 0;
  double accumulated_ms_ = 0;
  double smoothed_ms_ = 0;
  std::optional<base::Instant> first_arrival_;
  std::deque<std::pair<double, double>> window_;  // (arrival ms since first, smoothed delay)
  double trend_ = 0;
  double previous_trend_ = 0;
  double modified_trend_ = 0;
  double time_over_using_ms_ = -1;
  int overuse_count_ = 0;
  BandwidthUsage state_ = BandwidthUsage::normal;
  OveruseThreshold threshold_;
};

// Least-squares slope of y over x; nothing when every x is the same.
std::optional<double> linear_fit_slope(const std::deque<std::pair<double, double>>& points);

}  // namespace sorvan::rtc::cc
