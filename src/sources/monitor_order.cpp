#include "sources/monitor_order.h"

#include <algorithm>

namespace sorvan::sources {

void label_adapters(std::vector<MonitorEntry>& monitors,
                    const std::vector<AdapterOutputs>& adapters) {
  for (const auto& adapter : adapters) {
    for (const int64_t handle : adapter.monitor_handles) {
      const auto it = std::find_if(monitors.begin(), monitors.end(),
                                   [&](const MonitorEntry& m) { return m.handle == handle; });
      if (it != monitors.end()) it->adapter_name = adapter.name;
    }
  }
}

void mark_origin_primary_if_none(std::vector<MonitorEntry>& monitors) {
  if (std::any_of(monitors.begin(), monitors.end(), [](const auto& m) { return m.is_primary; })) {
    return;
  }
  const auto origin = std::find_if(monitors.begin(), monitors.end(),
                                   [](const auto& m) { return m.left == 0 && m.top == 0; });
  if (origin != monitors.end()) origin->is_primary = true;
}

void order_monitors(std::vector<MonitorEntry>& monitors) {
  std::stable_sort(monitors.begin(), monitors.end(),
                   [](const MonitorEntry& a, const MonitorEntry& b) {
                     if (a.is_primary != b.is_primary) return a.is_primary;
                     return a.index < b.index;
                   });
  for (size_t i = 0; i < monitors.size(); ++i) monitors[i].index = i;
}

}  // namespace sorvan::sources
