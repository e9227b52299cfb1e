#include "audio/audio_capture.h"

#include <fmt/core.h>

#include <cstdio>

#include "audio/capture_loop.h"
#include "audio/loopback_capture.h"
#include "base/clock.h"
#include "base/thread_setup.h"

namespace sorvan::audio {
namespace {

std::unique_ptr<LoopbackCapture> open_capture(uint32_t pid, const std::atomic<bool>& stop) {
  // One budget for the whole opening, fallback included, so a dead server costs it only once.
  const OpenLimits limits{base::monotonic_now() + kOpeningBudget, &stop};
  if (pid != 0) {
    auto process = open_process_loopback(pid, limits);
    if (process) return std::move(*process);
    // A session that is ending needs neither the fallback nor a line about it.
    if (stop.load(std::memory_order_relaxed)) return nullptr;
    fmt::print(stderr, "[sorvan-native] {} (pid={}) failed ({}), falling back to system loopback\n",
               loopback_names().process_loopback, pid, process.error().diagnostic());
    std::fflush(stderr);
  }
  auto system = open_system_loopback(limits);
  if (system) return std::move(*system);
  return nullptr;
}

}  // namespace

void run_audio_capture(base::Sender<media::AudioPacket> sender, media::SharedFlag stop,
                       uint32_t pid) {
  const base::ThreadSetup thread_setup("audio");
  std::unique_ptr<LoopbackCapture> capture = open_capture(pid, *stop);
  base::SystemTime clock;
  run_capture_loop(clock, std::move(capture), sender, *stop);
}

}  // namespace sorvan::audio
