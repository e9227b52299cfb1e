/*
 * Keeps a ring of encoded frame sizes beside the bits asked for them, and turns the unused share
 * into a higher request. Each frame() call overwrites the oldest entry once the ring is full, and
 * ask() only reads the ring, so frames must be recorded for its answer to move.
 */
#include "video/rate_compensation.h"

#include <algorithm>
#include <cmath>

namespace sorvan::video {

RateCompensation::RateCompensation(uint32_t fps)
    : fps_(std::max<uint32_t>(fps, 1)), ring_(size_t{2} * std::max<uint32_t>(fps, 1)) {}

void RateCompensation::frame(size_t bytes, uint32_t asked_bps) {
  ring_[next_] = Frame{static_cast<double>(bytes) * 8, static_cast<double>(asked_bps) / fps_};
  next_ = (next_ + 1) % ring_.size();
  count_ = std::min(count_ + 1, ring_.size());
}

double RateCompensation::used_share(size_t frames) const {
  double bits = 0;
  double asked = 0;
  for (size_t i = 1; i <= frames; ++i) {
    // Adding the ring size before subtracting keeps the unsigned index from wrapping when next_ is
    // smaller than i.
    const Frame& f = ring_[(next_ + ring_.size() - i) % ring_.size()];
    bits += f.bits;
    asked += f.asked_bits;
  }
  return asked > 0 ? bits / asked : 1.0;
}

uint32_t RateCompensation::ask(uint32_t target_bps, uint32_t current_bps) const {
  double boost = 1.0;
  // A second of history before the first boost: the opening IDR and rate control settling.
  if (count_ >= fps_) {
    // The larger share wins, so a recent busy half second lowers the boost even if the full
    // history is quiet. A share of 0.9 at a 4000000 target asks for 4444444.
    const double used =
        std::max(used_share(count_), used_share(std::min<size_t>(count_, fps_ / 2)));
    boost = used > 0 ? std::clamp(1.0 / used, 1.0, kMaxBoost) : kMaxBoost;
  }
  const double wanted = std::round(target_bps * boost);
  if (current_bps >= target_bps && std::fabs(wanted - current_bps) < kMinChange * current_bps &&
      current_bps <= target_bps * kMaxBoost) {
    return current_bps;
  }
  return static_cast<uint32_t>(std::min(wanted, 4294967295.0));
}

void RateCompensation::reset() {
  next_ = 0;
  count_ = 0;
}

}  // namespace sorvan::video
