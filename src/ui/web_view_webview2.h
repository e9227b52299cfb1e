#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <expected>
#include <memory>
#include <string>

#include "ui/main_window_win32.h"
#include "ui/ui_controller.h"
#include "ui/ui_event.h"
#include "ui/web_view_rules.h"
#include "ui/webview2_api_win32.h"
#include "ui/webview2_loader_win32.h"

namespace sorvan::ui {

// Added to every page before its own scripts: window.ipc, read-only and frozen, forwarding to
// the web view's own message channel.
inline constexpr wchar_t kIpcInitScript[] =
    L"Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
    L"window.chrome.webview.postMessage(s) }) });";

// The browser's arguments, language and oldest usable runtime, as the loader reads them.
Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options();

// The WebView2 web view covering the main window's client area, showing the control page; every
// string the page posts becomes a PageMessage on the proxy.
class WebView2PageHost final : public PageHost {
 public:
  // Creates the environment and the controller on this (the UI) thread, running the window's
  // loop while the runtime answers. Errors name the failing step and the system's text.
  static std::expected<std::unique_ptr<WebView2PageHost>, std::string> create(
      MainWindow& window, EventProxy proxy, const std::string& page_html);

  ~WebView2PageHost() override;
  WebView2PageHost(const WebView2PageHost&) = delete;
  WebView2PageHost& operator=(const WebView2PageHost&) = delete;

  void run_script(const std::string& script) override;
  void copy_text(const std::string& text) override;

  // The window's client area changed (size or DPI), moved, or got the focus.
  void fit_to(RECT client);
  void window_moved();
  void window_focused();

 private:
  WebView2PageHost(HWND window, EventProxy proxy) : window_(window), proxy_(std::move(proxy)) {}
  struct ControllerFailure {
    std::string text;
    bool worth_retrying = false;
  };
  std::expected<void, std::string> set_up(MainWindow& window, const std::string& page_html);
  std::expected<Microsoft::WRL::ComPtr<ICoreWebView2Environment>, std::string> create_environment(
      MainWindow& window);
  std::expected<Microsoft::WRL::ComPtr<ICoreWebView2Controller>, ControllerFailure>
  create_controller(MainWindow& window);
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_frame_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args);

  HWND window_;
  EventProxy proxy_;
  RuntimeLoader loader_;
  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  Microsoft::WRL::ComPtr<ICoreWebView2Controller> controller_;
  Microsoft::WRL::ComPtr<ICoreWebView2> view_;
  Microsoft::WRL::ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> script_done_;
  ControlPageNavigation navigation_;
};

}  // namespace sorvan::ui
