#include "audio/loopback_wasapi.h"

namespace sorvan::audio {

// The system's own activation bound holds for process loopback, whatever budget the caller
// brings; system loopback never waits on anything asynchronous.
base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_process_loopback(
    uint32_t pid, const OpenLimits& limits) {
  auto client =
      activate_process_loopback(pid, base::monotonic_now() + kProcessActivationWait, limits.cancel);
  if (!client) return std::unexpected(client.error());
  return start_loopback_capture(std::move(*client));
}

base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_system_loopback(const OpenLimits&) {
  auto client = activate_system_loopback();
  if (!client) return std::unexpected(client.error());
  return start_loopback_capture(std::move(*client));
}

const LoopbackNames& loopback_names() {
  static constexpr LoopbackNames kNames{"WASAPI process loopback", "wasapi_system_loopback",
                                        "wasapi_process_loopback"};
  return kNames;
}

}  // namespace sorvan::audio
