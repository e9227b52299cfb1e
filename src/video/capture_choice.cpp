#include "video/capture_choice.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sources/display_session.h"

namespace sorvan::video {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

namespace {

// A Wayland session captures through the portal; one whose portal is missing falls back to X11.
std::optional<sources::CaptureRoute> portal_route() {
  sources::CaptureRoute route = sources::current_capture_route();
  if (route.portal) {
    fmt::print(stderr, "{}\n", sources::portal_choice_line());
    return route;
  }
  if (!route.fallback_reason.empty())
    fmt::print(stderr, "{}\n", sources::portal_fallback_line(route.fallback_reason, "X11"));
  return std::nullopt;
}

base::PlatformResult<CaptureChoice> open_portal_capture(const sources::CaptureRoute& route,
                                                        const whip::CaptureTarget& target,
                                                        const std::function<bool()>& stop) {
  CaptureChoice choice;
  const bool window = target.kind == whip::CaptureKind::window;
  auto device = window ? open_preferred_device() : open_device_for_monitor(target.handle);
  if (!device) return std::unexpected(device.error());
  choice.device = std::move(*device);
  auto capture = create_portal_capture(route.offer, window, target.handle, stop);
  if (!capture) return std::unexpected(capture.error());
  choice.capture = std::move(*capture);
  choice.backend = choice.capture->backend_name();
  choice.mode = fmt::format("portal_{}(h{}=0x{:x}, {}x{})", window ? "window" : "monitor",
                            window ? "wnd" : "monitor", target.handle,
                            choice.capture->source_width(), choice.capture->source_height());
  return choice;
}

}  // namespace

base::PlatformResult<CaptureChoice> open_capture_for_target(const whip::CaptureTarget& target,
                                                            const std::function<bool()>& stop) {
  CaptureChoice choice;
  if (target.kind == whip::CaptureKind::monitor || target.kind == whip::CaptureKind::window) {
    if (const auto route = portal_route()) return open_portal_capture(*route, target, stop);
  }
  switch (target.kind) {
    case whip::CaptureKind::monitor: {
      auto device = open_device_for_monitor(target.handle);
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      auto capture = create_monitor_capture(target.handle);
      if (!capture) {
        fmt::print(stderr,
                   "[sorvan-native] MIT-SHM capture failed ({}), falling back to XGetImage\n",
                   capture.error().diagnostic());
        capture = create_monitor_capture_without_shm(target.handle);
      }
      if (!capture) return std::unexpected(capture.error());
      choice.capture = std::move(*capture);
      choice.backend = choice.capture->backend_name();
      choice.mode =
          fmt::format("{}_monitor(hmonitor=0x{:x}, {}x{})", lower(choice.backend), target.handle,
                      choice.capture->source_width(), choice.capture->source_height());
      return choice;
    }
    case whip::CaptureKind::window: {
      auto device = open_preferred_device();
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      auto capture = create_window_capture(target.handle);
      if (!capture) return std::unexpected(capture.error());
      choice.capture = std::move(*capture);
      choice.backend = choice.capture->backend_name();
      choice.mode =
          fmt::format("{}_window(hwnd=0x{:x}, {}x{})", lower(choice.backend), target.handle,
                      choice.capture->source_width(), choice.capture->source_height());
      return choice;
    }
    case whip::CaptureKind::synthetic:
    default: {
      auto device = open_preferred_device();
      if (!device) return std::unexpected(device.error());
      choice.device = std::move(*device);
      choice.backend = "SYNTHETIC";
      choice.mode = "gpu_vram_synthetic_motion";
      return choice;
    }
  }
}

BlackFrame make_black_frame(uint32_t width, uint32_t height) {
  BlackFrame f;
  const uint32_t w = std::max<uint32_t>(width, 2);
  const uint32_t h = std::max<uint32_t>(height, 2);
  f.pixels.resize(size_t{w} * h * 4, 0);
  for (size_t i = 3; i < f.pixels.size(); i += 4) f.pixels[i] = 255;
  f.image = BgraImage{f.pixels.data(), w, h, size_t{w} * 4};
  return f;
}

}  // namespace sorvan::video
