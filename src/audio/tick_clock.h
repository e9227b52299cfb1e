#pragma once

#include "base/clock.h"

namespace sorvan::audio {

// The time source of the capture loops, so that tests can drive them.
class TickClock {
 public:
  virtual ~TickClock() = default;
  virtual base::Instant now() = 0;
  virtual void sleep_until(base::Instant when) = 0;
};

class SteadyTickClock final : public TickClock {
 public:
  base::Instant now() override;
  void sleep_until(base::Instant when) override;
};

}  // namespace sorvan::audio
