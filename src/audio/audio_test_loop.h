#pragma once

#include <cstdint>

#include "audio/loopback_capture.h"
#include "base/clock.h"
#include "base/platform_error.h"

namespace sorvan::audio {

// What the audio test measured over its run.
struct AudioTestFigures {
  double duration_seconds = 0.0;
  uint64_t packets_emitted_20ms = 0;
  uint64_t captured_audio_frames = 0;
  uint64_t silence_keepalive_frames = 0;
  uint64_t non_zero_samples = 0;
  uint32_t peak_abs_i16 = 0;
};

// At least ten ticks of 20 ms, whatever the requested time.
uint64_t audio_test_tick_count(uint32_t ms);

// The test's own loop: sleeps to absolute 20 ms marks from the start, drains, and cuts one
// packet per tick without ever trimming the backlog. A drain error ends it.
base::PlatformResult<AudioTestFigures> run_audio_test_loop(LoopbackCapture& capture,
                                                           base::TimeSource& clock, uint32_t ms);

}  // namespace sorvan::audio
