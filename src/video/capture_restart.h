#pragma once

// A capture that broke (the screen changed size, the source went away, the server refused a
// read) reports "nothing new" and is set up again at most once per 250 ms; the break itself
// counts as the first attempt.

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace sorvan::video {

constexpr std::chrono::milliseconds kCaptureRestartInterval{250};

class CaptureRestart {
 public:
  bool broken() const { return broken_; }
  void mark_broken(base::Instant now) {
    broken_ = true;
    last_attempt_ = now;
  }
  // True when an attempt may be made now; the attempt is then recorded.
  bool try_attempt(base::Instant now) {
    if (!broken_) return false;
    if (last_attempt_ && now - *last_attempt_ < kCaptureRestartInterval) return false;
    last_attempt_ = now;
    return true;
  }
  void mark_restored() { broken_ = false; }

 private:
  bool broken_ = false;
  std::optional<base::Instant> last_attempt_;
};

}  // namespace sorvan::video
