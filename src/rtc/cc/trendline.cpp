#include "rtc/cc/trendline.h"

#include <algorithm>
#include <chrono>

namespace sorvan::rtc::cc {

std::optional<double> linear_fit_slope(const std::deque<std::pair<double, double>>& points) {
  if (points.size() < 2) return std::nullopt;
  double sum_x = 0;
  double sum_y = 0;
  for (const auto& [x, y] : points) {
    sum_x += x;
    sum_y += y;
  }
  const double mean_x = sum_x / static_cast<double>(points.size());
  const double mean_y = sum_y / static_cast<double>(points.size());
  double numerator = 0;
  double denominator = 0;
  for (const auto& [x, y] : points) {
    numerator += (x - mean_x) * (y - mean_y);
    denominator += (x - mean_x) * (x - mean_x);
  }
  if (denominator == 0) return std::nullopt;
  return numerator / denominator;
}

BandwidthUsage TrendlineDetector::update(double arrival_delta_ms, double send_delta_ms,
                                         base::Instant arrival, base::Instant now) {
  const double delay_ms = arrival_delta_ms - send_delta_ms;
  deltas_ = std::min(deltas_ + 1, 1000);
  accumulated_ms_ += delay_ms;
  smoothed_ms_ = kSmoothing * smoothed_ms_ + (1 - kSmoothing) * accumulated_ms_;
  if (!first_arrival_) first_arrival_ = arrival;
  window_.emplace_back(std::chrono::duration<double, std::milli>(arrival - *first_arrival_).count(),
                       smoothed_ms_);
  if (window_.size() > kWindow) window_.pop_front();
  if (window_.size() == kWindow) {
    // An undefined slope (all groups at one instant) keeps the last trend.
    if (const auto slope = linear_fit_slope(window_)) trend_ = *slope;
  }
  detect(send_delta_ms, now);
  return state_;
}

void TrendlineDetector::detect(double send_delta_ms, base::Instant now) {
  if (deltas_ < 2) {
    state_ = BandwidthUsage::normal;
    return;
  }
  modified_trend_ = std::min(deltas_, kMaxDeltas) * trend_ * kGain;
  const double threshold = threshold_.value();
  if (modified_trend_ > threshold) {
    time_over_using_ms_ =
        time_over_using_ms_ < 0 ? send_delta_ms / 2 : time_over_using_ms_ + send_delta_ms;
    ++overuse_count_;
    // Overuse only when it lasts and the queue is not already shrinking.
    if (time_over_using_ms_ > kOveruseTimeMs && overuse_count_ > 1 && trend_ >= previous_trend_) {
      time_over_using_ms_ = 0;
      overuse_count_ = 0;
      state_ = BandwidthUsage::overusing;
    }
  } else if (modified_trend_ < -threshold) {
    time_over_using_ms_ = -1;
    overuse_count_ = 0;
    state_ = BandwidthUsage::underusing;
  } else {
    time_over_using_ms_ = -1;
    overuse_count_ = 0;
    state_ = BandwidthUsage::normal;
  }
  previous_trend_ = trend_;
  threshold_.update(modified_trend_, now);
}

}  // namespace sorvan::rtc::cc
