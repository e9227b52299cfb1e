#include "audio/tick_schedule.h"

namespace sorvan::audio {

std::optional<base::Instant> TickSchedule::next_wait(base::Instant now) {
  std::optional<base::Instant> wait;
  if (now < deadline_) {
    wait = deadline_;
  } else if (now - deadline_ > kMaxTickLateness) {
    deadline_ = now;
  }
  deadline_ += kTickPeriod;
  return wait;
}

}  // namespace sorvan::audio
