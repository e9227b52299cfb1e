#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_test_loop.h"
#include "base/json.h"

namespace sorvan::audio {

struct AudioTestReport {
  std::string mode;
  uint32_t target_pid = 0;
  uint32_t sample_rate = kCaptureSampleRate;
  uint32_t channels = kCaptureChannels;
  uint32_t bits_per_sample = kCaptureBitsPerSample;
  AudioTestFigures figures;
  bool process_loopback_activated = false;
};

// The platform's process mode with "(pid=N)", or its system mode.
std::string audio_test_mode_name(uint32_t pid);

base::Json to_json(const AudioTestReport& report);

}  // namespace sorvan::audio
