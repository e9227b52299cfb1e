#include <windows.h>

#include <dxgi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/wide_text_win32.h"
#include "sources/capture_sources.h"
#include "sources/monitor_order.h"

namespace sorvan::sources {
namespace {

template <typename T>
struct ComRelease {
  void operator()(T* p) const { p->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// A fixed-size system buffer of UTF-16 units, up to its first NUL.
template <size_t N>
std::string fixed_text(const wchar_t (&units)[N]) {
  size_t n = 0;
  while (n < N && units[n] != L'\0') ++n;
  return base::wide_to_utf8(std::wstring_view(units, n));
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& list = *reinterpret_cast<std::vector<MonitorEntry>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  list.push_back(MonitorEntry{.index = list.size(),
                              .handle = reinterpret_cast<intptr_t>(monitor),
                              .name = fixed_text(info.szDevice),
                              .adapter_name = {},
                              .width = r.right - r.left,
                              .height = r.bottom - r.top,
                              .left = r.left,
                              .top = r.top,
                              .is_primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
  return TRUE;
}

// Each adapter's description goes to the monitors its outputs show (a later adapter wins);
// an output on the desktop that no monitor matched is a monitor of its own.
void label_with_adapters(std::vector<MonitorEntry>& list) {
  IDXGIFactory1* raw_factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&raw_factory)))) {
    return;
  }
  const ComPtr<IDXGIFactory1> factory(raw_factory);
  for (UINT i = 0;; ++i) {
    IDXGIAdapter1* raw_adapter = nullptr;
    if (FAILED(factory->EnumAdapters1(i, &raw_adapter))) break;
    const ComPtr<IDXGIAdapter1> adapter(raw_adapter);
    DXGI_ADAPTER_DESC1 desc{};
    const std::string adapter_name =
        SUCCEEDED(adapter->GetDesc1(&desc)) ? fixed_text(desc.Description) : std::string();
    for (UINT j = 0;; ++j) {
      IDXGIOutput* raw_output = nullptr;
      if (FAILED(adapter->EnumOutputs(j, &raw_output))) break;
      const ComPtr<IDXGIOutput> output(raw_output);
      DXGI_OUTPUT_DESC out{};
      if (FAILED(output->GetDesc(&out))) continue;
      const auto handle = reinterpret_cast<intptr_t>(out.Monitor);
      const std::string device = fixed_text(out.DeviceName);
      MonitorEntry* match = nullptr;
      for (MonitorEntry& m : list) {
        if (m.handle == handle || m.name == device) {
          match = &m;
          break;
        }
      }
      if (match != nullptr) {
        match->adapter_name = adapter_name;
        if (match->name.empty()) match->name = device;
      } else if (out.AttachedToDesktop) {
        const RECT& r = out.DesktopCoordinates;
        list.push_back(MonitorEntry{.index = list.size(),
                                    .handle = handle,
                                    .name = device,
                                    .adapter_name = adapter_name,
                                    .width = r.right - r.left,
                                    .height = r.bottom - r.top,
                                    .left = r.left,
                                    .top = r.top,
                                    .is_primary = r.left == 0 && r.top == 0});
      }
    }
  }
}

}  // namespace

std::vector<MonitorEntry> list_monitors() {
  std::vector<MonitorEntry> list;
  EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&list));
  label_with_adapters(list);
  order_monitors(list);
  return list;
}

}  // namespace sorvan::sources
