#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace sorvan::sources {

struct MonitorEntry {
  uint64_t index = 0;
  int64_t handle = 0;  // the platform's handle of the monitor ("hmonitor" in records)
  std::string name;
  std::string adapter_name;
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0;
  int32_t top = 0;
  bool is_primary = false;
};

struct WindowEntry {
  int64_t handle = 0;  // the platform's handle of the window ("hwnd" in records)
  uint32_t pid = 0;
  std::string title;
  std::string process_name;
  int32_t width = 0;
  int32_t height = 0;
};

struct CaptureSources {
  std::vector<MonitorEntry> monitors;
  std::vector<WindowEntry> windows;
  // Why window capture cannot be offered in this session; empty where it can. Written to JSON
  // (as "window_mode_unavailable", after the lists) only when set.
  std::string window_mode_unavailable;
};

base::Json to_json(const MonitorEntry& m);
base::Json to_json(const WindowEntry& w);
base::Json to_json(const CaptureSources& s);

// Every call enumerates afresh. No display gives empty lists.
CaptureSources list_capture_sources();
std::vector<MonitorEntry> list_monitors();
std::vector<WindowEntry> list_windows();
std::string process_name_for_pid(uint32_t pid);
// "Monitor index {} not found" when no entry has that index.
std::expected<int64_t, std::string> monitor_handle_by_index(uint64_t index);
// The monitor whose handle this is, as enumerated now; for capture, which needs its rectangle.
std::optional<MonitorEntry> monitor_by_handle(int64_t handle);

}  // namespace sorvan::sources
