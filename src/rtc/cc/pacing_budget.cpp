#include "rtc/cc/pacing_budget.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sorvan::rtc::cc {
namespace {

constexpr double kMinRate = 50'000;
constexpr double kMinBurstBytes = 1500;  // one full packet may always go

}  // namespace

void PacingBudget::set_rate(double bits_per_second) {
  rate_bps_ = std::isfinite(bits_per_second) ? std::max(bits_per_second, kMinRate) : kMinRate;
}

double PacingBudget::burst_bytes() const {
  return std::max(kMinBurstBytes, rate_bps_ / 8 * std::chrono::duration<double>(burst_).count());
}

void PacingBudget::advance(base::Instant now) {
  if (last_ && now > *last_) {
    const double drained = rate_bps_ / 8 * std::chrono::duration<double>(now - *last_).count();
    level_bytes_ = std::max(0.0, level_bytes_ - drained);
  }
  if (!last_ || now > *last_) last_ = now;
}

base::Instant PacingBudget::next_send_time(base::Instant now) const {
  const double excess = level_bytes_ - burst_bytes();
  if (excess < 0) return now;
  const auto wait = std::chrono::duration<double>((excess + 1) * 8 / rate_bps_);
  return std::max(now, last_.value_or(now)) + std::chrono::ceil<base::Clock::duration>(wait);
}

}  // namespace sorvan::rtc::cc
