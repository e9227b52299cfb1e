#include <windows.h>

#include <fmt/core.h>

#include "audio/loopback_capture.h"

namespace sorvan::audio {
namespace {

base::PlatformError not_available_yet(std::string_view what) {
  return base::PlatformError{"HRESULT", static_cast<uint32_t>(E_NOTIMPL),
                             fmt::format("{} is not available on this build yet", what)};
}

}  // namespace

base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_system_loopback(const OpenLimits&) {
  return std::unexpected(not_available_yet("WASAPI loopback"));
}

base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_process_loopback(uint32_t,
                                                                             const OpenLimits&) {
  return std::unexpected(not_available_yet("WASAPI process loopback"));
}

const LoopbackNames& loopback_names() {
  static constexpr LoopbackNames kNames{"WASAPI process loopback", "wasapi_system_loopback",
                                        "wasapi_process_loopback"};
  return kNames;
}

}  // namespace sorvan::audio
