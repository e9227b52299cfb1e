/*
 * Moves a bitrate up or down on detector verdicts and remembers the acknowledged rate at which the
 * link was overused. update picks a state from the verdict, then acts on it: increase grows with
 * the time since last_change_, decrease cuts to a share of the acknowledged rate and falls back to
 * hold. LinkCapacity, kept in kbit/s and fed by decreases, decides which kind of growth applies.
 */
#include "rtc/cc/aimd_rate_control.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

constexpr double kMultiplicativeIncreasePerSecond = 1.08;
constexpr double kPacketBits = 1200 * 8;
constexpr double kMinAdditiveBpsPerSecond = 4000;
constexpr auto kResponseMargin = 100ms;
constexpr double kAcknowledgedHeadroom = 1.5;
constexpr double kAcknowledgedMargin = 10'000;

double seconds(base::Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

void LinkCapacity::on_overuse(double acknowledged_bps) {
  const double sample = acknowledged_bps / 1000;
  if (!estimate_kbps_) {
    estimate_kbps_ = sample;
  } else {
    estimate_kbps_ = 0.95 * *estimate_kbps_ + 0.05 * sample;
  }
  const double norm = std::max(*estimate_kbps_, 1.0);
  const double error = *estimate_kbps_ - sample;
  // Dividing by the estimate ties the spread to the rate: at 1000 kbit/s and the minimum of 0.4
  // the deviation is sqrt(400) = 20, so the bounds lie at 940 and 1060.
  variance_ = std::clamp(0.95 * variance_ + 0.05 * error * error / norm, 0.4, 2.5);
}

double LinkCapacity::deviation_kbps() const {
  return std::sqrt(variance_ * estimate_kbps_.value_or(0));
}

double LinkCapacity::upper_bound_bps() const {
  return (estimate_kbps_.value_or(0) + 3 * deviation_kbps()) * 1000;
}

double LinkCapacity::lower_bound_bps() const {
  return std::max(0.0, estimate_kbps_.value_or(0) - 3 * deviation_kbps()) * 1000;
}

void AimdRateControl::set_estimate(double bps, base::Instant now) {
  bitrate_ = std::max(bps, kMinBitrate);
  last_change_ = now;
}

bool AimdRateControl::time_to_reduce_further(base::Instant now,
                                             std::optional<double> acknowledged_bps) const {
  if (!last_decrease_) return true;
  const auto interval = std::clamp<base::Clock::duration>(rtt_, 10ms, 200ms);
  if (now - *last_decrease_ >= interval) return true;
  return acknowledged_bps && *acknowledged_bps < bitrate_ / 2;
}

double AimdRateControl::additive_increase(base::Clock::duration since_last) const {
  const double response_s = seconds(rtt_ + kResponseMargin);
  // Half a packet per response time: a 200 ms round trip plus the margin gives 4800 bits / 0.3 s =
  // 16,000 bit/s per second.
  const double per_second = std::max(kMinAdditiveBpsPerSecond, 0.5 * kPacketBits / response_s);
  return per_second * std::min(seconds(since_last), 1.0);
}

double AimdRateControl::multiplicative_increase(base::Clock::duration since_last) const {
  const double factor =
      std::pow(kMultiplicativeIncreasePerSecond, std::min(seconds(since_last), 1.0));
  return std::max(bitrate_ * (factor - 1), 1000.0);
}

double AimdRateControl::update(BandwidthUsage usage, std::optional<double> acknowledged_bps,
                               base::Instant now) {
  if (!last_change_) last_change_ = now;
  switch (usage) {
    case BandwidthUsage::overusing:
      if (state_ != State::decrease) state_ = State::decrease;
      break;
    case BandwidthUsage::normal:
      if (state_ == State::hold) {
        state_ = State::increase;
        // Time spent in hold must not count as growth, so the clock restarts before the increase
        // below runs in this same call.
        last_change_ = now;
      }
      break;
    case BandwidthUsage::underusing:
      state_ = State::hold;  // the queue drains; wait until it has
      break;
  }

  double next = bitrate_;
  switch (state_) {
    case State::hold:
      break;
    case State::increase: {
      if (acknowledged_bps && capacity_.known() &&
          *acknowledged_bps > capacity_.upper_bound_bps()) {
        capacity_.reset();  // the link got faster: search again
      }
      const auto since = now - *last_change_;
      next += capacity_.known() ? additive_increase(since) : multiplicative_increase(since);
      if (acknowledged_bps) {
        // Never run far ahead of what the link has shown it carries.
        const double limit = kAcknowledgedHeadroom * *acknowledged_bps + kAcknowledgedMargin;
        // The limit stops growth but never lowers the rate: at 2 Mbit/s with 1 Mbit/s acknowledged
        // it is 1.51 Mbit/s, and the rate stays at 2.
        next = std::min(next, std::max(bitrate_, limit));
      }
      last_change_ = now;
      break;
    }
    case State::decrease: {
      double decreased = kBeta * acknowledged_bps.value_or(bitrate_);
      // An acknowledged rate well above ours would turn the cut into a rise, so the remembered
      // capacity is tried instead; if that gives no lower rate either, the rate stays.
      if (decreased > bitrate_ && capacity_.known()) decreased = kBeta * capacity_.estimate_bps();
      if (decreased < bitrate_) next = decreased;
      if (acknowledged_bps) {
        // A rate below the lower bound drops the old capacity first, so on_overuse starts from
        // this sample instead of blending in 5% of it.
        if (capacity_.known() && *acknowledged_bps < capacity_.lower_bound_bps()) capacity_.reset();
        capacity_.on_overuse(*acknowledged_bps);
      }
      state_ = State::hold;
      last_change_ = now;
      last_decrease_ = now;
      break;
    }
  }
  bitrate_ = std::max(next, kMinBitrate);
  return bitrate_;
}

}  // namespace sorvan::rtc::cc
