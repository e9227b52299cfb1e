#pragma once

#include <chrono>
#include <thread>

#include "base/clock.h"

namespace sorvan::video {

template <typename Stop>
std::optional<BgraImage> wait_first_frame(CaptureBackend& capture, Stop&& stop) {
  const base::Instant deadline = base::monotonic_now() + std::chrono::milliseconds(400);
  while (!stop() && base::monotonic_now() < deadline) {
    auto frame = capture.acquire(50);
    if (frame && *frame) return **frame;
    // A backend that returns at once without a picture gets a short pause instead of a spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return std::nullopt;
}

}  // namespace sorvan::video
