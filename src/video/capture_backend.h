#pragma once

// The seam between the video pipeline and a capture technology. The pipeline (and the encoder
// benchmark) choose a backend by target kind (capture_choice.cpp); each backend lives in a file
// of its platform (monitor_capture_x11.cpp, window_capture_x11.cpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/platform_error.h"
#include "sources/screencast_offer.h"

namespace sorvan::video {

// A picture in B, G, R, A byte order, rows `stride` bytes apart. Memory belongs to whoever
// produced it.
struct BgraImage {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // "XSHM", "XGETIMAGE", "XCOMPOSITE", "PORTAL": what the backend really uses, for reports.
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

// Monitor capture of a RandR output (the handle of a MonitorEntry), through memory shared with
// the display server ("XSHM").
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture(int64_t output_id);
// The same with every picture sent over the connection ("XGETIMAGE"), for a server that shares
// no memory with us.
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_monitor_capture_without_shm(
    int64_t output_id);
// Window capture of a top-level X window (the handle of a WindowEntry).
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_window_capture(int64_t window_id);

// Capture through the ScreenCast portal and PipeWire ("PORTAL"): a monitor (the handle of a
// Wayland MonitorEntry), or with `window` the window the portal's dialog lets the user pick. Waits
// for the dialog until `stop` returns true; a cancelled dialog is an error.
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_portal_capture(
    const sources::ScreenCastOffer& offer, bool window, int64_t handle,
    const std::function<bool()>& stop);

}  // namespace sorvan::video
