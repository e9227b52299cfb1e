/*
 * Turns packet arrival times and sizes into a smoothed rate in kbit/s. on_acknowledged passes each
 * packet to sample_kbps, which yields a value only when a window closes; the first value becomes
 * the estimate as it stands, later ones are merged by variance.
 */
#include "rtc/cc/acknowledged_bitrate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvan::rtc::cc {
namespace {

constexpr double kInitialWindowMs = 500;
constexpr double kWindowMs = 150;
constexpr double kUncertaintyScale = 10;
constexpr double kProcessNoise = 5;  // kbit/s squared per sample: lets the estimate move on

}  // namespace

std::optional<double> AcknowledgedBitrate::sample_kbps(base::Instant arrival, size_t bytes,
                                                       double window_ms) {
  if (previous_ && arrival < *previous_) {
    // Arrivals out of order (reordered feedback): begin a fresh window.
    previous_.reset();
    window_sum_bytes_ = 0;
    window_elapsed_ms_ = 0;
  }
  if (previous_) {
    const double gap_ms = std::chrono::duration<double, std::milli>(arrival - *previous_).count();
    window_elapsed_ms_ += gap_ms;
    if (gap_ms > window_ms) {
      // Nothing arrived for a whole window: what came before says nothing about now.
      window_sum_bytes_ = 0;
      // The remainder is below window_ms, so the packet after a long gap yields no sample.
      window_elapsed_ms_ = std::fmod(window_elapsed_ms_, window_ms);
    }
  }
  previous_ = arrival;
  std::optional<double> sample;
  if (window_elapsed_ms_ >= window_ms) {
    // The packet that closes the window is added below and counts towards the next one: 18,750
    // bytes before it over 150 ms give 1000 kbit/s.
    sample = 8 * window_sum_bytes_ / window_ms;  // bits per ms = kbit/s
    window_elapsed_ms_ -= window_ms;
    window_sum_bytes_ = 0;
  }
  window_sum_bytes_ += static_cast<double>(bytes);
  return sample;
}

void AcknowledgedBitrate::on_acknowledged(base::Instant arrival, size_t bytes) {
  const double window = estimate_kbps_ ? kWindowMs : kInitialWindowMs;
  const auto sample = sample_kbps(arrival, bytes, window);
  if (!sample) return;
  if (!estimate_kbps_) {
    estimate_kbps_ = *sample;
    return;
  }
  // With an estimate of 1000 and variance_ at 50, a sample of 500 has uncertainty 3.33 and
  // variance 11.1 against a predicted 55, so the estimate falls to about 584.
  const double uncertainty = kUncertaintyScale * std::fabs(*estimate_kbps_ - *sample) /
                             std::max(*estimate_kbps_ + std::min(*sample, *estimate_kbps_), 1.0);
  const double sample_variance = uncertainty * uncertainty;
  // A sample equal to the estimate leaves variance_ at 0; the noise still lets the next one count.
  const double predicted_variance = variance_ + kProcessNoise;
  if (sample_variance + predicted_variance <= 0) return;
  estimate_kbps_ = (sample_variance * *estimate_kbps_ + predicted_variance * *sample) /
                   (sample_variance + predicted_variance);
  estimate_kbps_ = std::max(*estimate_kbps_, 0.0);
  variance_ = sample_variance * predicted_variance / (sample_variance + predicted_variance);
}

}  // namespace sorvan::rtc::cc
