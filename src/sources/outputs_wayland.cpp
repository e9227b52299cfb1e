// Two round trips: the first announces the globals, the second the outputs' modes, names and
// positions.

#include "sources/outputs_wayland.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace sorvan::sources {
namespace {

struct DisplayClose {
  void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct RegistryDestroy {
  void operator()(wl_registry* r) const { wl_registry_destroy(r); }
};
struct ManagerDestroy {
  void operator()(zxdg_output_manager_v1* m) const { zxdg_output_manager_v1_destroy(m); }
};
struct XdgOutputDestroy {
  void operator()(zxdg_output_v1* o) const { zxdg_output_v1_destroy(o); }
};
struct OutputDestroy {
  void operator()(wl_output* o) const { wl_output_destroy(o); }
};

struct Output {
  WaylandOutput info;
  std::unique_ptr<wl_output, OutputDestroy> output;
  std::unique_ptr<zxdg_output_v1, XdgOutputDestroy> xdg;
  int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
};

struct Globals {
  std::vector<std::unique_ptr<Output>> outputs;
  std::unique_ptr<zxdg_output_manager_v1, ManagerDestroy> manager;
};

std::string text_of(const char* s) {
  return s ? base::sanitize_utf8(s) : std::string();
}

void on_geometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char*, const char*, int32_t transform) {
  auto* o = static_cast<Output*>(data);
  o->info.x = x;  // xdg-output's logical position replaces this when the compositor has it
  o->info.y = y;
  o->transform = transform;
}
void on_mode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  auto* o = static_cast<Output*>(data);
  o->info.width = width;
  o->info.height = height;
}
void on_done(void*, wl_output*) {}
void on_scale(void*, wl_output*, int32_t) {}
void on_name(void* data, wl_output*, const char* name) {
  auto* o = static_cast<Output*>(data);
  if (o->info.name.empty()) o->info.name = text_of(name);
}
void on_description(void* data, wl_output*, const char* description) {
  auto* o = static_cast<Output*>(data);
  if (o->info.description.empty()) o->info.description = text_of(description);
}
const wl_output_listener kOutputListener{on_geometry, on_mode, on_done,
                                         on_scale,    on_name, on_description};

void on_xdg_position(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<Output*>(data);
  o->info.x = x;
  o->info.y = y;
}
void on_xdg_size(void*, zxdg_output_v1*, int32_t, int32_t) {}
void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void* data, zxdg_output_v1*, const char* name) {
  static_cast<Output*>(data)->info.name = text_of(name);
}
void on_xdg_description(void* data, zxdg_output_v1*, const char* description) {
  static_cast<Output*>(data)->info.description = text_of(description);
}
const zxdg_output_v1_listener kXdgListener{on_xdg_position, on_xdg_size, on_xdg_done, on_xdg_name,
                                           on_xdg_description};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  if (std::strcmp(interface, wl_output_interface.name) == 0) {
    auto o = std::make_unique<Output>();
    o->info.global_name = name;
    o->output.reset(static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 4))));
    if (!o->output) return;
    wl_output_add_listener(o->output.get(), &kOutputListener, o.get());
    g->outputs.push_back(std::move(o));
  } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
    g->manager.reset(static_cast<zxdg_output_manager_v1*>(wl_registry_bind(
        registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 3))));
  }
}
void on_global_remove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

std::expected<std::vector<WaylandOutput>, std::string> read_wayland_outputs() {
  const std::unique_ptr<wl_display, DisplayClose> display(wl_display_connect(nullptr));
  if (!display) return std::unexpected("cannot connect to the Wayland compositor");
  Globals globals;
  {
    const std::unique_ptr<wl_registry, RegistryDestroy> registry(
        wl_display_get_registry(display.get()));
    wl_registry_add_listener(registry.get(), &kRegistryListener, &globals);
    if (wl_display_roundtrip(display.get()) < 0)
      return std::unexpected("the Wayland compositor closed the connection");
    if (globals.manager) {
      for (auto& o : globals.outputs) {
        o->xdg.reset(zxdg_output_manager_v1_get_xdg_output(globals.manager.get(), o->output.get()));
        if (o->xdg) zxdg_output_v1_add_listener(o->xdg.get(), &kXdgListener, o.get());
      }
    }
    if (wl_display_roundtrip(display.get()) < 0)
      return std::unexpected("the Wayland compositor closed the connection");
  }
  std::vector<WaylandOutput> result;
  for (auto& o : globals.outputs) {
    WaylandOutput info = o->info;
    // A quarter turn shows the mode on its side.
    if (o->transform % 2 == 1) std::swap(info.width, info.height);
    result.push_back(std::move(info));
  }
  return result;
}

}  // namespace sorvan::sources
