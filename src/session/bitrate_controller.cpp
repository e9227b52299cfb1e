#include "session/bitrate_controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace sorvan::session {

namespace {
constexpr auto kHistoryWindow = std::chrono::seconds(1);
}

void SendHistory::add(base::Instant now, size_t payload_bytes) {
  if (count_ == ring_.size()) {
    std::vector<Entry> bigger(ring_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
    ring_ = std::move(bigger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = {now, payload_bytes};
  ++count_;
  total_ += payload_bytes;
  prune(now);
}

void SendHistory::prune(base::Instant now) {
  while (count_ > 0) {
    const Entry& oldest = ring_[head_];
    if (oldest.at >= now || now - oldest.at <= kHistoryWindow) break;
    total_ -= oldest.bytes;
    head_ = (head_ + 1) % ring_.size();
    --count_;
  }
}

std::optional<uint32_t> adapt_target(double estimate, double actual, uint32_t target,
                                     uint32_t configured) {
  const double t = target;
  const double b = configured;
  double next;
  if (estimate < kDecreaseTrigger * t &&
      (actual >= kApplicationLimitedShare * t || estimate < kEstimateBelowActual * actual)) {
    next = std::min(std::max(kDecreaseFactor * estimate, double{kMinAdaptiveBitrate}), b);
  } else if (t < b && estimate > kIncreaseTrigger * t) {
    // 1.15 × T in whole numbers, so that 1.15 × 6,000,000 is 6,900,000 and not a hair below.
    next = std::min(b, static_cast<double>(uint64_t{target} * kIncreaseStepPercent / 100));
  } else {
    return std::nullopt;
  }
  next = std::clamp(next, 0.0, double{std::numeric_limits<uint32_t>::max()});
  return static_cast<uint32_t>(next);
}

bool BitrateController::handle_estimate(double estimate_bps, base::Instant now) {
  if (!std::isfinite(estimate_bps)) return false;
  history_.prune(now);
  const double actual = static_cast<double>(history_.total_bytes()) * 8.0;
  const std::optional<uint32_t> next =
      adapt_target(estimate_bps, actual, target_->load(), configured_);
  ++updates_;
  if (!next) return false;
  target_->store(*next);
  return true;
}

}  // namespace sorvan::session
