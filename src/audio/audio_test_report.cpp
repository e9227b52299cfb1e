#include "audio/audio_test_report.h"

#include <fmt/core.h>

#include "audio/loopback_capture.h"

namespace sorvan::audio {

std::string audio_test_mode_name(uint32_t pid) {
  const LoopbackNames& names = loopback_names();
  if (pid == 0) return std::string(names.system_mode);
  return fmt::format("{}(pid={})", names.process_mode, pid);
}

base::Json to_json(const AudioTestReport& report) {
  base::Json j = base::Json::object();
  j["mode"] = report.mode;
  j["target_pid"] = report.target_pid;
  j["sample_rate"] = report.sample_rate;
  j["channels"] = report.channels;
  j["bits_per_sample"] = report.bits_per_sample;
  j["duration_seconds"] = report.figures.duration_seconds;
  j["packets_emitted_20ms"] = report.figures.packets_emitted_20ms;
  j["captured_audio_frames"] = report.figures.captured_audio_frames;
  j["silence_keepalive_frames"] = report.figures.silence_keepalive_frames;
  j["non_zero_samples"] = report.figures.non_zero_samples;
  j["peak_abs_i16"] = report.figures.peak_abs_i16;
  j["process_loopback_activated"] = report.process_loopback_activated;
  return j;
}

}  // namespace sorvan::audio
