#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sources/capture_sources.h"

namespace sorvan::sources {

// One graphics adapter and the monitor handles it drives, as the platform reports them.
struct AdapterOutputs {
  std::string name;
  std::vector<int64_t> monitor_handles;
};

// Each entry driven by an adapter takes that adapter's name; a later adapter overwrites.
void label_adapters(std::vector<MonitorEntry>& monitors,
                    const std::vector<AdapterOutputs>& adapters);

// When the platform names no primary monitor, the first one at the desktop origin is primary,
// so the caller's default choice still has somewhere to land.
void mark_origin_primary_if_none(std::vector<MonitorEntry>& monitors);

// Stable sort: primary entries first, then discovery order (the entry's index); then
// renumbers each index to its position.
void order_monitors(std::vector<MonitorEntry>& monitors);

}  // namespace sorvan::sources
