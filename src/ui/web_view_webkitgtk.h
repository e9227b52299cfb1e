#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include "ui/ui_controller.h"
#include "ui/ui_event.h"

namespace sorvan::ui {

// The name of the script message handler the init script forwards to.
inline constexpr std::string_view kScriptMessageHandlerName = "sorvanIpc";

// Added to every page before its own scripts: window.ipc, read-only and frozen.
std::string ipc_init_script();

// The web view inside the main window, showing the control page; every string the page posts
// becomes a PageMessage on the proxy.
class WebKitPageHost final : public PageHost {
 public:
  // The view is added to `window` and covers its whole client area.
  static std::expected<WebKitPageHost*, std::string> create(GtkWindow* window, EventProxy proxy,
                                                            const std::string& page_html);

  void run_script(const std::string& script) override;
  void copy_text(const std::string& text) override;

 private:
  WebKitPageHost(WebKitWebView* view, EventProxy proxy) : view_(view), proxy_(std::move(proxy)) {}
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  // Only the embedded control page is ever shown: its own load passes, every other navigation
  // and every new window is refused, so no other document can reach the bridge.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  bool is_control_page() const;

  WebKitWebView* view_;  // owned by its window
  EventProxy proxy_;
  bool control_page_requested_ = false;
};

}  // namespace sorvan::ui
