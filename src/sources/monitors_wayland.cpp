#include <utility>

#include "sources/display_session_linux.h"
#include "sources/monitor_order.h"
#include "sources/outputs_wayland.h"
#include "sources/platform_sources_linux.h"

namespace sorvan::sources {

std::vector<MonitorEntry> list_monitors_wayland() {
  const auto outputs = read_wayland_outputs();
  if (!outputs) return {};
  std::vector<MonitorEntry> entries;
  for (const WaylandOutput& o : *outputs) {
    if (o.width <= 0 || o.height <= 0) continue;
    MonitorEntry entry;
    entry.index = entries.size();
    entry.handle = static_cast<int64_t>(o.global_name);
    entry.name = o.name;
    entry.width = o.width;
    entry.height = o.height;
    entry.left = o.x;
    entry.top = o.y;
    entries.push_back(std::move(entry));
  }
  // Wayland names no primary output; the one at the origin takes that part.
  mark_origin_primary_if_none(entries);
  order_monitors(entries);
  return entries;
}

std::vector<WindowEntry> list_windows_wayland(const ScreenCastOffer& offer) {
  if (!portal_offers_windows(offer.source_types)) return {};
  WindowEntry entry;
  entry.handle = kPortalChosenWindow;
  entry.title = "A window chosen in the desktop's sharing dialog";
  entry.process_name = "portal";
  entry.width = 1280;
  entry.height = 720;
  return {entry};
}

}  // namespace sorvan::sources
