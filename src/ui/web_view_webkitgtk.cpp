/*
 * Hosts the control page in a WebKitGTK web view and connects it to the controller.
 * WebKitPageHost::create injects the window.ipc object, connects the signals and loads the page
 * from memory. After that, strings the page posts arrive in on_script_message and go to the proxy
 * as PageMessage events, while run_script and copy_text serve the opposite direction. Navigation
 * is limited to a single load of the control page, and messages are dropped unless the view's
 * current address is still that page's.
 */
#include "ui/web_view_webkitgtk.h"

#include <fmt/core.h>

#include <memory>

#include "ui/clipboard_gtk.h"

namespace sorvan::ui {
namespace {

// The page's own background, shown before and behind the page.
constexpr GdkRGBA kPageBackground{11.0 / 255.0, 14.0 / 255.0, 20.0 / 255.0, 1.0};
// The address of the control page, which is loaded from memory without a base URI.
constexpr std::string_view kControlPageUri = "about:blank";

// Deleter for the reference that `create` owns; the web view holds its own reference to the
// content manager, which therefore survives the end of `create`.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

// Doubled braces are fmt escapes for single ones. A property defined without `writable` or
// `configurable`, holding a frozen object, keeps page code from replacing window.ipc or its
// postMessage.
std::string ipc_init_script() {
  return fmt::format(
      "Object.defineProperty(window, 'ipc', {{ value: Object.freeze({{ postMessage: s=> "
      "window.webkit.messageHandlers.{}.postMessage(s) }}) }});",
      kScriptMessageHandlerName);
}

std::expected<WebKitPageHost*, std::string> WebKitPageHost::create(GtkWindow* window,
                                                                   EventProxy proxy,
                                                                   const std::string& page_html) {
  std::unique_ptr<WebKitUserContentManager, GObjectUnref> content(
      webkit_user_content_manager_new());
  if (!content) return std::unexpected("webkit_user_content_manager_new returned nothing");

  const std::string init_script = ipc_init_script();
  // Injection at document start makes window.ipc available before the page's own scripts run, and
  // the top-frame setting leaves it out of embedded frames.
  WebKitUserScript* script =
      webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  // The content manager took its own reference when the script was added, so the local one is
  // dropped.
  webkit_user_script_unref(script);

  GtkWidget* widget = webkit_web_view_new_with_user_content_manager(content.get());
  if (widget == nullptr || !WEBKIT_IS_WEB_VIEW(widget)) {
    return std::unexpected("webkit_web_view_new returned no web view");
  }
  auto* view = WEBKIT_WEB_VIEW(widget);
  // Lives as long as the window, which lives until the process ends.
  auto* host = new WebKitPageHost(view, std::move(proxy));

  // The detail after "::" limits the signal to this handler's messages. Connecting before
  // registering leaves no moment when a message could arrive with nobody listening.
  const std::string signal = fmt::format("script-message-received::{}", kScriptMessageHandlerName);
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&WebKitPageHost::on_script_message),
                   host);
  const std::string handler(kScriptMessageHandlerName);
  if (!webkit_user_content_manager_register_script_message_handler(content.get(),
                                                                   handler.c_str())) {
    gtk_widget_destroy(widget);
    delete host;
    return std::unexpected(
        fmt::format("cannot register the script message handler \"{}\"", handler));
  }

  // Must be connected before the load below, because that load has to pass through
  // on_decide_policy and use up its single permission.
  g_signal_connect(view, "decide-policy", G_CALLBACK(&WebKitPageHost::on_decide_policy), host);
  webkit_web_view_set_background_color(view, &kPageBackground);
  gtk_container_add(GTK_CONTAINER(window), widget);
  webkit_web_view_load_html(view, page_html.c_str(), nullptr);
  return host;
}

// TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean WebKitPageHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebKitPageHost*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The flag is set once and never cleared here, so a later navigation is ignored even when it
      // targets about:blank again. The null test must come first, since the comparison builds a
      // string_view from the pointer and compares contents.
      if (!host->control_page_requested_ && uri != nullptr && uri == kControlPageUri) {
        host->control_page_requested_ = true;
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;  // responses of the page's own load
  }
}

bool WebKitPageHost::is_control_page() const {
  const gchar* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && uri == kControlPageUri;
}

void WebKitPageHost::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                       gpointer self) {
  auto* host = static_cast<WebKitPageHost*>(self);
  // Checks the view's address at the time the message arrives, not the one it was loaded with.
  if (!host->is_control_page()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The page posts strings only; anything else is not a command.
  if (value == nullptr || !jsc_value_is_string(value)) return;
  // Returns a newly allocated string that must go back through g_free; the event gets its own copy
  // before that.
  char* text = jsc_value_to_string(value);
  if (text == nullptr) return;
  host->proxy_->post(PageMessage{std::string(text)});
  g_free(text);
}

void WebKitPageHost::run_script(const std::string& script) {
  // The length is passed explicitly, so WebKit does not look for a terminator. With no callback
  // given, the script's result and any error it raises are not reported back.
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebKitPageHost::copy_text(const std::string& text) {
  copy_text_to_clipboard(text);
}

}  // namespace sorvan::ui
