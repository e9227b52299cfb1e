#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui/control_page.h"
#include "ui/desktop_ui.h"
#include "ui/web_view_webkitgtk.h"
#include "whip/built_in_settings.h"

namespace sorvan::ui {
namespace {

constexpr const char* kWindowTitle = "SorvanNative";
constexpr int kInitialWidth = 450;  // logical units; GDK scales them by the monitor's factor
constexpr int kInitialHeight = 580;
constexpr int kMinimumWidth = 420;
constexpr int kMinimumHeight = 520;

// What the loop's callbacks reach; lives until the process ends.
struct LoopState {
  EventProxy proxy;
  std::unique_ptr<UiController> controller;
  GdkWindow* main_window = nullptr;  // the top-level's X window, once realized
  bool ended = false;
};

void end_loop(LoopState& state) {
  if (state.ended) return;
  state.ended = true;
  state.proxy->close();
  gtk_main_quit();
}

gboolean drain_events(gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  if (state.ended || !state.controller) return G_SOURCE_REMOVE;
  for (UiEvent& event : state.proxy->take_all()) {
    const LoopEvent loop_event =
        std::visit([](auto& e) -> LoopEvent { return std::move(e); }, event);
    if (state.controller->handle_event(loop_event) == LoopStep::exit) {
      end_loop(state);
      break;
    }
  }
  return G_SOURCE_REMOVE;
}

void close_requested(LoopState& state) {
  if (state.ended) return;
  if (state.controller && state.controller->handle_event(CloseRequested{}) == LoopStep::exit) {
    end_loop(state);
  }
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  close_requested(*static_cast<LoopState*>(data));
  return TRUE;  // the loop's end ends the process; the window needs no destroying first
}

// Another X client destroying the window (some window managers and tools do) is a close too.
// Seen before GDK translates it: GDK would only warn and leave the process without a window.
// A window of ours that GDK has not destroyed itself was destroyed from outside.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& state = *static_cast<LoopState*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify || state.main_window == nullptr) return GDK_FILTER_CONTINUE;
  GdkWindow* destroyed = gdk_x11_window_lookup_for_display(
      gdk_window_get_display(state.main_window), event->xdestroywindow.window);
  if (destroyed == nullptr || gdk_window_is_destroyed(destroyed) ||
      gdk_window_get_toplevel(destroyed) != state.main_window) {
    return GDK_FILTER_CONTINUE;
  }
  close_requested(state);
  if (!state.ended) end_loop(state);  // no window is left to ask again
  return GDK_FILTER_REMOVE;
}

void watch_outside_destruction(GtkWidget* window, LoopState& state) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  state.main_window = gdk_window;
  gdk_window_add_filter(nullptr, on_x_event, &state);
}

void paint_window_background(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0b0e14; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The page's lists open as the toolkit's own pop-up list, which draws with the toolkit's theme
// (light), not the page's style: it gets the page's list colours here.
constexpr const char* kDropDownListStyle =
    "treeview.view { background-color: #192130; color: #e8eef9; }"
    "treeview.view:selected { background-color: #3b82f6; color: #ffffff; }"
    "treeview.view:hover:not(:selected) { background-color: #263147; }"
    "scrolledwindow.frame, frame > border { border-color: #263147; }";

void style_drop_down_lists(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kDropDownListStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

std::string display_name() {
  const char* name = std::getenv("DISPLAY");
  return name != nullptr && *name != '\0' ? fmt::format("\"{}\"", name) : "(DISPLAY is not set)";
}

}  // namespace

std::string run_desktop_ui(DesktopUiParts parts) {
  // 1. The event loop, on the main thread.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fmt::format("Failed to create window: cannot open display {}", display_name());
  }
  // 2. The proxy: queued events wake the loop through an idle callback.
  auto* state = new LoopState;
  state->proxy = std::make_shared<UiEventQueue>(
      [state] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, state, nullptr); });

  // 3. The main window.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return "Failed to create window: gtk_window_new returned no window";
  gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
  gtk_window_set_default_size(GTK_WINDOW(window), kInitialWidth, kInitialHeight);
  GdkGeometry limits{};
  limits.min_width = kMinimumWidth;
  limits.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  paint_window_background(window);
  style_drop_down_lists(window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), state);

  // 4. The web view, which starts loading the page; its "init" waits in the queue until 7.
  auto host = WebKitPageHost::create(GTK_WINDOW(window), state->proxy,
                                     control_page_html(whip::kServiceOrigin));
  if (!host) {
    gtk_widget_destroy(window);
    return fmt::format("Failed to build WebKitGTK web view: {}", host.error());
  }
  gtk_widget_show_all(window);
  watch_outside_destruction(window, *state);
  // The loop does not run before step 7: without a flush the window would stay unmapped for
  // as long as the probe takes.
  gdk_display_flush(gtk_widget_get_display(window));

  // 5. The current-session slot, empty.
  auto slot = std::make_shared<CurrentSessionSlot>();

  // 6. The encoder probe, once, on its own thread.
  std::string encoder_name = probe_encoder_name_on_thread(parts.probe_encoder_name);

  // 7. The loop with the controller as its handler.
  state->controller = std::make_unique<UiController>(ControllerParts{
      .proxy = state->proxy,
      .host = *host,
      .encoder_name = std::move(encoder_name),
      .slot = slot,
      .run_session = std::move(parts.run_session),
  });
  g_idle_add_full(G_PRIORITY_DEFAULT, drain_events, state, nullptr);
  gtk_main();

  // Sessions and their threads are not waited for: they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace sorvan::ui
