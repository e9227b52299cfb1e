#pragma once

// Absolute frame slots on the high-resolution counter: slot i starts at S + i × F / fps, so a
// late frame is followed by frames without waiting until the schedule is met again.

#include <cstdint>

#include "base/clock.h"

namespace sorvan::video {

struct FramePacer {
  int64_t frequency = 1;
  int64_t start = 0;
  double ticks_per_frame = 1.0;
  uint64_t next_index = 0;
};

FramePacer start_frame_pacer(uint32_t fps, int64_t frequency, int64_t start_counter);
// S + trunc(i × P) in double precision, saturated to the signed 64-bit range; NaN gives 0.
int64_t slot_target(int64_t start, uint64_t index, double ticks_per_frame);

// One step of the wait for a slot: done, yield once and be done, or sleep whole milliseconds.
struct PaceStep {
  enum Kind { done, yield, sleep } kind = done;
  int64_t sleep_ms = 0;
};
PaceStep pace_step(int64_t target, int64_t now, int64_t frequency);

// Waits for the next slot on `clock`'s counter and returns its index.
uint64_t wait_for_next_slot(FramePacer& pacer, base::TimeSource& clock);
// Waits for slot `index` of a schedule starting at `start`.
void wait_for_slot(base::TimeSource& clock, int64_t start, uint64_t index, double ticks_per_frame,
                   int64_t frequency);

}  // namespace sorvan::video
