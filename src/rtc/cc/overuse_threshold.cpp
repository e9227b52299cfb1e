#include "rtc/cc/overuse_threshold.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvan::rtc::cc {
namespace {

constexpr double kUpGain = 0.0087;      // |m| above the threshold: rise slowly
constexpr double kDownGain = 0.039;     // below it: fall faster
constexpr double kMaxAdaptOffset = 15;  // a spike this far above is not adapted to
constexpr double kMaxTimeDeltaMs = 100;

}  // namespace

void OveruseThreshold::update(double modified_trend, base::Instant now) {
  if (!last_update_) last_update_ = now;
  const double magnitude = std::fabs(modified_trend);
  if (magnitude > threshold_ + kMaxAdaptOffset) {
    last_update_ = now;
    return;
  }
  const double gain = magnitude < threshold_ ? kDownGain : kUpGain;
  const double dt_ms = std::min(
      kMaxTimeDeltaMs, std::chrono::duration<double, std::milli>(now - *last_update_).count());
  threshold_ += gain * (magnitude - threshold_) * dt_ms;
  threshold_ = std::clamp(threshold_, kMin, kMax);
  last_update_ = now;
}

}  // namespace sorvan::rtc::cc
