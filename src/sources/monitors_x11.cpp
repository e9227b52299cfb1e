#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "sources/capture_sources.h"
#include "sources/monitor_order.h"
#include "sources/platform_sources_linux.h"
#include "sources/x_display_x11.h"

namespace sorvan::sources {
namespace {

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct OutputInfoFree {
  void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
struct CrtcInfoFree {
  void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct MonitorsFree {
  void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};
struct ProviderResourcesFree {
  void operator()(XRRProviderResources* p) const { XRRFreeProviderResources(p); }
};
struct ProviderInfoFree {
  void operator()(XRRProviderInfo* p) const { XRRFreeProviderInfo(p); }
};

using ResourcesPtr = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// The whole screen as one monitor, for a server without RandR.
MonitorEntry whole_screen(Display* display) {
  const int screen = DefaultScreen(display);
  MonitorEntry entry;
  entry.handle = static_cast<int64_t>(RootWindow(display, screen));
  entry.name = "screen";
  entry.width = DisplayWidth(display, screen);
  entry.height = DisplayHeight(display, screen);
  entry.is_primary = true;
  return entry;
}

std::vector<AdapterOutputs> read_providers(Display* display, Window root,
                                           XRRScreenResources* resources, bool has_providers) {
  std::vector<AdapterOutputs> adapters;
  if (!has_providers) return adapters;
  const std::unique_ptr<XRRProviderResources, ProviderResourcesFree> providers(
      XRRGetProviderResources(display, root));
  if (!providers) return adapters;
  for (int i = 0; i < providers->nproviders; ++i) {
    const std::unique_ptr<XRRProviderInfo, ProviderInfoFree> info(
        XRRGetProviderInfo(display, resources, providers->providers[i]));
    if (!info) continue;
    AdapterOutputs adapter;
    if (info->name) adapter.name = base::sanitize_utf8(std::string_view(info->name, info->nameLen));
    for (int o = 0; o < info->noutputs; ++o) {
      adapter.monitor_handles.push_back(static_cast<int64_t>(info->outputs[o]));
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace

std::vector<MonitorEntry> list_monitors_x11() {
  const DisplayPtr owned = open_display();
  if (!owned) return {};
  Display* display = owned.get();
  const Window root = DefaultRootWindow(display);

  int event_base = 0;
  int error_base = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 2)) {
    return {whole_screen(display)};
  }
  const bool has_monitors = major > 1 || minor >= 5;
  const bool has_providers = major > 1 || minor >= 4;

  const ResourcesPtr resources(XRRGetScreenResourcesCurrent(display, root));
  if (!resources) return {};
  const RROutput primary = XRRGetOutputPrimary(display, root);

  int monitor_count = 0;
  const std::unique_ptr<XRRMonitorInfo, MonitorsFree> monitors(
      has_monitors ? XRRGetMonitors(display, root, True, &monitor_count) : nullptr);
  const std::span<const XRRMonitorInfo> monitor_list(monitors.get(), monitors ? monitor_count : 0);

  // Discovery order is the order of the outputs, not RandR's monitor list, which puts the
  // primary first by itself.
  std::vector<MonitorEntry> entries;
  for (int i = 0; i < resources->noutput; ++i) {
    const RROutput output = resources->outputs[i];
    const OutputInfoPtr info(XRRGetOutputInfo(display, resources.get(), output));
    if (!info) continue;

    MonitorEntry entry;
    entry.index = entries.size();
    entry.handle = static_cast<int64_t>(output);
    entry.name = base::sanitize_utf8(std::string_view(info->name, info->nameLen));

    bool part_of_monitor = false;
    bool heads_monitor = false;
    for (const XRRMonitorInfo& m : monitor_list) {
      const std::span<const RROutput> outputs(m.outputs, m.noutput);
      if (std::find(outputs.begin(), outputs.end(), output) == outputs.end()) continue;
      part_of_monitor = true;
      if (outputs.front() != output) break;
      heads_monitor = true;
      entry.left = m.x;
      entry.top = m.y;
      entry.width = m.width;
      entry.height = m.height;
      entry.is_primary = m.primary != 0;
      break;
    }
    // An output that a larger monitor also covers is shown through that monitor.
    if (part_of_monitor && !heads_monitor) continue;
    if (!part_of_monitor) {
      if (info->crtc == None) continue;
      const CrtcInfoPtr crtc(XRRGetCrtcInfo(display, resources.get(), info->crtc));
      if (!crtc || crtc->mode == None) continue;
      entry.left = crtc->x;
      entry.top = crtc->y;
      entry.width = static_cast<int32_t>(crtc->width);
      entry.height = static_cast<int32_t>(crtc->height);
      entry.is_primary = output == primary;
    }
    entries.push_back(std::move(entry));
  }

  label_adapters(entries, read_providers(display, root, resources.get(), has_providers));
  mark_origin_primary_if_none(entries);
  order_monitors(entries);
  return entries;
}

}  // namespace sorvan::sources
