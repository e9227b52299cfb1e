#pragma once

#include <optional>

#include "base/clock.h"
#include "rtc/cc/trendline.h"

namespace sorvan::rtc::cc {

// Where the link's capacity was last seen (the acknowledged rate at each overuse), with its
// spread; near it the rate grows additively, far from it multiplicatively.
class LinkCapacity {
 public:
  void on_overuse(double acknowledged_bps);
  void reset() { estimate_kbps_.reset(); }
  bool known() const { return estimate_kbps_.has_value(); }
  double estimate_bps() const { return estimate_kbps_.value_or(0) * 1000; }
  double upper_bound_bps() const;
  double lower_bound_bps() const;

 private:
  double deviation_kbps() const;
  std::optional<double> estimate_kbps_;
  double variance_ = 0.4;  // normalised by the estimate
};

// Additive-increase, multiplicative-decrease on the detector's signal.
class AimdRateControl {
 public:
  static constexpr double kBeta = 0.85;
  static constexpr double kMinBitrate = 30'000;

  explicit AimdRateControl(double initial_bps) : bitrate_(initial_bps) {}

  // One detector verdict; returns the new delay-based bitrate.
  double update(BandwidthUsage usage, std::optional<double> acknowledged_bps, base::Instant now);
  // Whether another decrease is due: once per round trip (10-200 ms), or at once when the
  // acknowledged rate has fallen below half of ours.
  bool time_to_reduce_further(base::Instant now, std::optional<double> acknowledged_bps) const;

  void set_rtt(base::Clock::duration rtt) { rtt_ = rtt; }
  void set_estimate(double bps, base::Instant now);
  double bitrate() const { return bitrate_; }
  bool in_decrease_hold() const { return state_ == State::hold; }
  const LinkCapacity& link_capacity() const { return capacity_; }

 private:
  enum class State { hold, increase, decrease };
  double additive_increase(base::Clock::duration since_last) const;
  double multiplicative_increase(base::Clock::duration since_last) const;

  double bitrate_;
  State state_ = State::hold;
  LinkCapacity capacity_;
  std::optional<base::Instant> last_change_;
  std::optional<base::Instant> last_decrease_;
  base::Clock::duration rtt_ = std::chrono::milliseconds(200);
};

}  // namespace sorvan::rtc::cc
