#include "sources/capture_sources.h"

#include <fmt/core.h>

#include "sources/display_session.h"
#include "sources/platform_sources.h"

namespace sorvan::sources {

base::Json to_json(const MonitorEntry& m) {
  base::Json j = base::Json::object();
  j["index"] = m.index;
  j["hmonitor"] = m.hmonitor;
  j["name"] = m.name;
  j["adapter_name"] = m.adapter_name;
  j["width"] = m.width;
  j["height"] = m.height;
  j["left"] = m.left;
  j["top"] = m.top;
  j["is_primary"] = m.is_primary;
  return j;
}

base::Json to_json(const WindowEntry& w) {
  base::Json j = base::Json::object();
  j["hwnd"] = w.hwnd;
  j["pid"] = w.pid;
  j["title"] = w.title;
  j["process_name"] = w.process_name;
  j["width"] = w.width;
  j["height"] = w.height;
  return j;
}

base::Json to_json(const CaptureSources& s) {
  base::Json monitors = base::Json::array();
  for (const auto& m : s.monitors) monitors.push_back(to_json(m));
  base::Json windows = base::Json::array();
  for (const auto& w : s.windows) windows.push_back(to_json(w));
  base::Json j = base::Json::object();
  j["monitors"] = std::move(monitors);
  j["windows"] = std::move(windows);
  if (!s.window_mode_unavailable.empty()) j["window_mode_unavailable"] = s.window_mode_unavailable;
  return j;
}

CaptureSources list_capture_sources() {
  CaptureSources s;
  const CaptureRoute route = current_capture_route();
  s.monitors = route.portal ? list_monitors_wayland() : list_monitors_x11();
  s.windows = route.portal ? list_windows_wayland(route.offer) : list_windows_x11();
  if (route.portal && !portal_offers_windows(route.offer.source_types))
    s.window_mode_unavailable = portal_windows_unavailable_reason();
  return s;
}

std::vector<MonitorEntry> list_monitors() {
  return current_capture_route().portal ? list_monitors_wayland() : list_monitors_x11();
}

std::vector<WindowEntry> list_windows() {
  const CaptureRoute route = current_capture_route();
  return route.portal ? list_windows_wayland(route.offer) : list_windows_x11();
}

std::expected<int64_t, std::string> monitor_handle_by_index(uint64_t index) {
  for (const auto& m : list_monitors()) {
    if (m.index == index) return m.hmonitor;
  }
  return std::unexpected(fmt::format("Monitor index {} not found", index));
}

std::optional<MonitorEntry> monitor_by_handle(int64_t hmonitor) {
  for (auto& m : list_monitors()) {
    if (m.hmonitor == hmonitor) return std::move(m);
  }
  return std::nullopt;
}

}  // namespace sorvan::sources
