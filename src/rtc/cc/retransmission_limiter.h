#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/clock.h"

namespace sorvan::rtc::cc {

// Decides whether a NACKed packet is resent: not again within a round trip of its last resend
// (receivers repeat NACKs about once per round trip while they wait), not when it is too old
// to be of use, and not when the resends of the last half second already reach what the target
// rate carries in that time: on a congested path, losses must not turn into more traffic than
// the path can carry. A smaller share starves the repair of a key frame's lost tail, and the
// picture then waits for the next key frame.
class RetransmissionLimiter {
 public:
  static constexpr double kMaxShareOfTarget = 1.0;
  static constexpr auto kMaxAge = std::chrono::milliseconds(1000);
  static constexpr size_t kTracked = 4096;  // sequence numbers remembered, per stream mixed

  // `sent` is when the original left.
  bool allow(uint32_t ssrc, uint16_t sequence, size_t bytes, base::Instant sent, base::Instant now,
             base::Clock::duration rtt, double target_bps);

 private:
  struct Resend {
    uint32_t ssrc = 0;
    uint16_t sequence = 0;
    std::optional<base::Instant> at;
  };
  double recent_bits(base::Instant now);

  std::array<Resend, kTracked> resends_{};
  std::deque<std::pair<base::Instant, size_t>> window_;  // resends of the last second
  size_t window_bytes_ = 0;
};

}  // namespace sorvan::rtc::cc
