#pragma once

#include <optional>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// The threshold the modified trend is compared with. It follows |trend| slowly from above and
// faster from below, so that competing loss-based flows do not starve us and a steady noise
// level does not trigger overuse.
class OveruseThreshold {
 public:
  static constexpr double kInitial = 12.5;
  static constexpr double kMin = 6;
  static constexpr double kMax = 600;

  void update(double modified_trend, base::Instant now);
  double value() const { return threshold_; }

 private:
  double threshold_ = kInitial;
  std::optional<base::Instant> last_update_;
};

}  // namespace sorvan::rtc::cc
