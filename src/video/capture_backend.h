#pragma once

// The seam between the video pipeline and a capture technology. The pipeline (and the encoder
// benchmark) open a capture by target kind (capture_choice.cpp); the backends and the order in
// which they are tried belong to the platform layer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/platform_error.h"
#include "video/gpu_device.h"
#include "video/gpu_surface.h"

namespace sorvan::video {

// A picture in B, G, R, A byte order, rows `stride` bytes apart. Memory belongs to whoever
// produced it. A picture held on the GPU has `surface` set, and `pixels` may then be null.
struct BgraImage {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  GpuSurface surface;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // The technology the backend really uses, upper case, for reports.
  virtual std::string_view backend_name() const = 0;
  // The source's current size; it follows the source when it is resized.
  virtual uint32_t source_width() const = 0;
  virtual uint32_t source_height() const = 0;

  // A new picture, nothing new (nullopt), or an error. Waits at most timeout_ms (0: never).
  // The last picture returned stays valid, with unchanged content, until a later call returns
  // a new picture or the backend ends, so the pipeline can keep encoding it while nothing new
  // arrives or while the source is gone.
  virtual base::PlatformResult<std::optional<BgraImage>> acquire(int timeout_ms) = 0;
};

// The platform's capture of a monitor (the handle of a MonitorEntry), trying its backends in its
// own order and saying on standard error which one it takes where it has a choice and when it
// falls back from one to the next. A backend that lets the user confirm the source in a system
// dialog waits for it until `stop` returns true. Pictures held on the GPU belong to `device`
// (the one open_device_for_monitor gave for this monitor).
base::PlatformResult<std::unique_ptr<CaptureBackend>> open_monitor_capture(
    const GpuDevice& device, int64_t monitor_handle, const std::function<bool()>& stop);
// The platform's capture of a top-level window (the handle of a WindowEntry), likewise.
base::PlatformResult<std::unique_ptr<CaptureBackend>> open_window_capture(
    const GpuDevice& device, int64_t window_handle, const std::function<bool()>& stop);

}  // namespace sorvan::video
