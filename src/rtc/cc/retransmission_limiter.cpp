#include "rtc/cc/retransmission_limiter.h"

#include <algorithm>
#include <chrono>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindow = 500ms;
constexpr auto kMinInterval = 10ms;

}  // namespace

double RetransmissionLimiter::recent_bits(base::Instant now) {
  while (!window_.empty() && now - window_.front().first > kWindow) {
    window_bytes_ -= window_.front().second;
    window_.pop_front();
  }
  return static_cast<double>(window_bytes_) * 8;
}

bool RetransmissionLimiter::allow(uint32_t ssrc, uint16_t sequence, size_t bytes,
                                  base::Instant sent, base::Instant now, base::Clock::duration rtt,
                                  double target_bps) {
  if (now - sent > kMaxAge) return false;
  Resend& slot = resends_[(sequence ^ (ssrc * 2654435761u)) % kTracked];
  if (slot.at && slot.ssrc == ssrc && slot.sequence == sequence &&
      now - *slot.at < std::max<base::Clock::duration>(rtt, kMinInterval)) {
    return false;
  }
  const double budget =
      kMaxShareOfTarget * target_bps * std::chrono::duration<double>(kWindow).count();
  if (recent_bits(now) + static_cast<double>(bytes) * 8 > budget) return false;
  slot = Resend{ssrc, sequence, now};
  window_.emplace_back(now, bytes);
  window_bytes_ += bytes;
  return true;
}

}  // namespace sorvan::rtc::cc
