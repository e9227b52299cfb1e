#include <cstdio>

#include "audio/audio_test_loop.h"
#include "audio/audio_test_report.h"
#include "audio/loopback_capture.h"
#include "base/clock.h"
#include "base/json.h"
#include "main/modes.h"

namespace sorvan::app {
namespace {

ModeFailure test_audio_failed(const base::PlatformError& error) {
  return ModeFailure{"test-audio failed", error.diagnostic()};
}

}  // namespace

ModeResult run_audio_test(const ArgumentList& args) {
  const uint32_t pid = option_u32(args, "--pid", 0);
  const uint32_t ms = option_u32(args, "--ms", 1000);

  // No fallback here: the test says whether the chosen capture itself works. A process tree
  // that plays nothing, or starts later, is followed as a session follows it: silence counts.
  const audio::OpenLimits limits{base::monotonic_now() + audio::kOpeningBudget};
  auto capture =
      pid != 0 ? audio::open_process_loopback(pid, limits) : audio::open_system_loopback(limits);
  if (!capture) return std::unexpected(test_audio_failed(capture.error()));

  base::SystemTime clock;
  auto figures = audio::run_audio_test_loop(**capture, clock, ms);
  capture->reset();
  if (!figures) return std::unexpected(test_audio_failed(figures.error()));

  audio::AudioTestReport report;
  report.mode = audio::audio_test_mode_name(pid);
  report.target_pid = pid;
  report.figures = *figures;
  report.process_loopback_activated = pid != 0;
  const std::string text = base::to_pretty_json(audio::to_json(report));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace sorvan::app
