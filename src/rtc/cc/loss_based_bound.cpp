#include "rtc/cc/loss_based_bound.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

// A loss rate needs enough packets behind it: random 5 % loss over a few dozen packets often
// looks like more than 10 %.
constexpr size_t kMinPackets = 20;
constexpr auto kMinGather = 500ms;
constexpr auto kMaxGather = 2s;
constexpr double kIncreasePerSecond = 1.08;
constexpr double kIncreaseMargin = 1000;
constexpr auto kDecreaseInterval = 300ms;
constexpr double kMinBitrate = 30'000;

}  // namespace

void LossBasedBound::on_packets(size_t lost, size_t late, size_t total, double current_target_bps,
                                base::Instant now, PathQueue queue) {
  pending_queue_ = std::max(pending_queue_, queue);
  pending_lost_ += lost;
  // A late packet may have been counted in an earlier batch; it cannot undo more than this one.
  pending_lost_ -= std::min(pending_lost_, late);
  pending_total_ += total;
  if (!last_update_) last_update_ = now;
  const auto gathered = now - *last_update_;
  if (gathered < kMinGather || (pending_total_ < kMinPackets && gathered < kMaxGather)) return;
  if (pending_total_ == 0) {
    last_update_ = now;
    return;
  }
  const double fraction = static_cast<double>(pending_lost_) / static_cast<double>(pending_total_);
  const double elapsed_s =
      std::min(std::chrono::duration<double>(now - *last_update_).count(), 1.0);
  const PathQueue gathered_queue = pending_queue_;
  pending_lost_ = 0;
  pending_total_ = 0;
  pending_queue_ = PathQueue::none;
  last_update_ = now;
  apply(fraction, elapsed_s, current_target_bps, now, gathered_queue);
}

void LossBasedBound::on_fraction(double fraction, double current_target_bps, base::Instant now) {
  const double elapsed_s =
      last_update_ ? std::min(std::chrono::duration<double>(now - *last_update_).count(), 1.0) : 0;
  last_update_ = now;
  apply(std::clamp(fraction, 0.0, 1.0), elapsed_s, current_target_bps, now);
}

void LossBasedBound::apply(double fraction, double elapsed_s, double current_target_bps,
                           base::Instant now, PathQueue queue) {
  last_fraction_ = fraction;
  if (queue == PathQueue::standing && fraction <= kHighLoss) {
    if (!last_decrease_ || now - *last_decrease_ >= kDecreaseInterval + rtt_) {
      bound_ = std::min(bound_, current_target_bps) * kQueueCut;
      last_decrease_ = now;
    }
  } else if (fraction <= kLowLoss && queue == PathQueue::none) {
    // Grows, but from the rate really in use, so that a later cut bites at once.
    const double grown = bound_ * std::pow(kIncreasePerSecond, elapsed_s) + kIncreaseMargin;
    const double ceiling = kIncreasePerSecond * current_target_bps + kIncreaseMargin;
    bound_ = std::max(std::min(grown, ceiling), std::min(bound_, ceiling));
  } else if (fraction > kHighLoss) {
    if (!last_decrease_ || now - *last_decrease_ >= kDecreaseInterval + rtt_) {
      bound_ = std::min(bound_, current_target_bps) * (1 - 0.5 * fraction);
      last_decrease_ = now;
    }
  }
  bound_ = std::max(bound_, kMinBitrate);
}

}  // namespace sorvan::rtc::cc
