#pragma once

#include <thread>

#include "base/clock.h"

namespace sorvan::session {

// The session's time: the monotonic clock and a short sleep, behind one seam so that tests can
// run the loop on time of their own.
class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual base::Instant now() = 0;
  virtual void sleep_for(base::Clock::duration duration) = 0;
};

class SteadySessionClock final : public SessionClock {
 public:
  base::Instant now() override { return base::monotonic_now(); }
  void sleep_for(base::Clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace sorvan::session
