#pragma once

// The device and capture backend for a target, chosen the same way by the streaming pipeline
// and the encoder benchmark.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "media/producer_contracts.h"
#include "video/capture_backend.h"
#include "video/gpu_device.h"

namespace sorvan::video {

struct CaptureChoice {
  GpuDevice device;
  std::unique_ptr<CaptureBackend> capture;  // none for the synthetic source
  std::string backend;                      // the capture's backend name, or "SYNTHETIC"
  std::string mode;                         // the benchmark's description of the source
};

// Monitor: the monitor's device and its capture. Window: the preferred device and the window's
// capture. Synthetic: the preferred device only. A capture that cannot be created is an error.
// A capture that waits for the user (a system dialog that picks the source) gives up once `stop`
// returns true.
base::PlatformResult<CaptureChoice> open_capture_for_target(
    const media::CaptureTarget& target, const std::function<bool()>& stop = [] { return false; });

// Waits up to 400 ms (or until `stop` returns true) for the first picture of a capture.
template <typename Stop>
std::optional<BgraImage> wait_first_frame(CaptureBackend& capture, Stop&& stop);

// An opaque black BGRA picture of at least 2 × 2 pixels.
struct BlackFrame {
  std::vector<uint8_t> pixels;
  BgraImage image;
};
BlackFrame make_black_frame(uint32_t width, uint32_t height);

}  // namespace sorvan::video

#include "video/capture_choice_wait.h"
