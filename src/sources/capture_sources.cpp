#include "sources/capture_sources.h"

#include <fmt/core.h>

namespace sorvan::sources {

base::Json to_json(const MonitorEntry& m) {
  base::Json j = base::Json::object();
  j["index"] = m.index;
  j["hmonitor"] = m.handle;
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
  j["hwnd"] = w.handle;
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

std::expected<int64_t, std::string> monitor_handle_by_index(uint64_t index) {
  for (const auto& m : list_monitors()) {
    if (m.index == index) return m.handle;
  }
  return std::unexpected(fmt::format("Monitor index {} not found", index));
}

std::optional<MonitorEntry> monitor_by_handle(int64_t handle) {
  for (auto& m : list_monitors()) {
    if (m.handle == handle) return std::move(m);
  }
  return std::nullopt;
}

}  // namespace sorvan::sources
