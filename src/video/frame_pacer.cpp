#include "video/frame_pacer.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "base/clock.h"

namespace sorvan::video {

FramePacer start_frame_pacer(uint32_t fps, int64_t frequency, int64_t start_counter) {
  FramePacer p;
  p.frequency = frequency < 2 ? 1 : frequency;
  p.start = start_counter;
  p.ticks_per_frame = static_cast<double>(p.frequency) / (fps == 0 ? 1 : fps);
  return p;
}

int64_t slot_target(int64_t start, uint64_t index, double ticks_per_frame) {
  const double target =
      static_cast<double>(start) + std::trunc(static_cast<double>(index) * ticks_per_frame);
  if (std::isnan(target)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (target >= kMax) return std::numeric_limits<int64_t>::max();
  if (target <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(target);
}

PaceStep pace_step(int64_t target, int64_t now, int64_t frequency) {
  if (target <= now) return {PaceStep::done, 0};
  const double ms = static_cast<double>(target - now) * 1000.0 / static_cast<double>(frequency);
  if (ms < 1.0) return {PaceStep::yield, 0};
  return {PaceStep::sleep, static_cast<int64_t>(std::floor(ms))};
}

void wait_for_slot(base::TimeSource& clock, int64_t start, uint64_t index, double ticks_per_frame,
                   int64_t frequency) {
  const int64_t target = slot_target(start, index, ticks_per_frame);
  for (;;) {
    const PaceStep step = pace_step(target, clock.counter(), frequency);
    if (step.kind == PaceStep::done) return;
    if (step.kind == PaceStep::yield) {
      clock.yield();
      return;
    }
    clock.sleep_for(std::chrono::milliseconds(step.sleep_ms));
  }
}

uint64_t wait_for_next_slot(FramePacer& pacer, base::TimeSource& clock) {
  const uint64_t index = pacer.next_index;
  wait_for_slot(clock, pacer.start, index, pacer.ticks_per_frame, pacer.frequency);
  pacer.next_index = index + 1;
  return index;
}

}  // namespace sorvan::video
