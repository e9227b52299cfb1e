#include "ui/web_view_webview2.h"

#include <objbase.h>

#include <fmt/core.h>

#include <optional>

#include "base/platform_error_win32.h"
#include "base/wide_text_win32.h"
#include "ui/clipboard_win32.h"
#include "ui/com_callback_win32.h"

namespace sorvan::ui {
namespace {

using Microsoft::WRL::ComPtr;

// The page's own background, shown before and behind the page.
constexpr COREWEBVIEW2_COLOR kPageBackground{255, 11, 14, 20};
constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required";
// Every interface used here exists since this runtime version.
constexpr wchar_t kOldestRuntime[] = L"86.0.616.0";
// A first start of the runtime on a slow machine takes seconds; no answer at all is a failure.
constexpr DWORD kCreationTimeoutMs = 60'000;

struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using TaskText = std::unique_ptr<wchar_t, TaskMemFree>;

std::u16string as_utf16(const wchar_t* text) {
  if (text == nullptr) return {};
  const size_t n = wcslen(text);
  return std::u16string(text, text + n);
}

std::string as_utf8(const wchar_t* text) {
  return text == nullptr ? std::string() : base::wide_to_utf8(text);
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  *out = copy;
  return S_OK;
}

// The user's own interface language, as the browser's language.
std::wstring user_interface_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                       LOCALE_NAME_MAX_LENGTH, 0) == 0) {
    return {};
  }
  return name;
}

// The options the loader reads; fixed for this program, so the setters only store.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions> {
 public:
  EnvironmentOptions()
      : arguments_(kBrowserArguments),
        language_(user_interface_language()),
        target_version_(kOldestRuntime) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value != nullptr ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  friend class ComObject<ICoreWebView2EnvironmentOptions, EnvironmentOptions>;
  ~EnvironmentOptions() = default;
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

std::string failed(std::string_view step, HRESULT result) {
  return fmt::format("{} failed: {}", step, base::hresult_error(result).diagnostic());
}

std::string not_answered(std::string_view step, MainWindow::Wait wait) {
  return wait == MainWindow::Wait::ended
             ? fmt::format("the window was closed before {} completed", step)
             : fmt::format("{} did not complete within {} s", step, kCreationTimeoutMs / 1000);
}

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  return adopt<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions);
}

std::expected<std::unique_ptr<WebView2PageHost>, std::string> WebView2PageHost::create(
    MainWindow& window, EventProxy proxy, const std::string& page_html) {
  std::unique_ptr<WebView2PageHost> host(new WebView2PageHost(window.handle(), std::move(proxy)));
  if (auto ready = host->set_up(window, page_html); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  return host;
}

std::expected<void, std::string> WebView2PageHost::set_up(MainWindow& window,
                                                          const std::string& page_html) {
  auto loader = find_runtime_loader();
  if (!loader) return std::unexpected(std::move(loader.error()));
  loader_ = std::move(*loader);

  // 1, 2. The environment (the loader finds the runtime and starts the browser process), then
  // the controller (the web view as a child of the main window). A failed controller is tried
  // once more from a new environment, as the runtime's documentation advises: an update of the
  // runtime may have removed the version the first environment uses.
  for (int attempt = 1;; ++attempt) {
    auto environment = create_environment(window);
    if (!environment) return std::unexpected(std::move(environment.error()));
    environment_ = std::move(*environment);
    auto controller = create_controller(window);
    if (controller) {
      controller_ = std::move(*controller);
      break;
    }
    if (attempt == 2 || !controller.error().worth_retrying) {
      return std::unexpected(std::move(controller.error().text));
    }
  }
  if (const HRESULT r = controller_->get_CoreWebView2(&view_); FAILED(r) || !view_) {
    return std::unexpected(failed("ICoreWebView2Controller::get_CoreWebView2", r));
  }

  // 3. Look and settings: the page's background, no status bar, no developer tools, no host
  // objects; the default context menu stays.
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_.As(&controller2))) {
    controller2->put_DefaultBackgroundColor(kPageBackground);
  }
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(&settings)) && settings) {
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }
  RECT client{};
  GetClientRect(window_, &client);
  fit_to(client);
  controller_->put_IsVisible(TRUE);

  // 4. The events: navigation limited to the control page, no new windows, the bridge.
  EventRegistrationToken token{};
  const auto navigation = make_callback<ICoreWebView2NavigationStartingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(args);
      });
  const auto frame_navigation = make_callback<ICoreWebView2NavigationStartingEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_frame_navigation_starting(args);
      });
  const auto new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(args);
      });
  const auto message = make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        return on_web_message(args);
      });
  struct Registration {
    const char* step;
    HRESULT result;
  };
  const Registration registrations[] = {
      {"add_NavigationStarting", view_->add_NavigationStarting(navigation.Get(), &token)},
      {"add_FrameNavigationStarting",
       view_->add_FrameNavigationStarting(frame_navigation.Get(), &token)},
      {"add_NewWindowRequested", view_->add_NewWindowRequested(new_window.Get(), &token)},
      {"add_WebMessageReceived", view_->add_WebMessageReceived(message.Get(), &token)},
  };
  for (const Registration& r : registrations) {
    if (FAILED(r.result)) return std::unexpected(failed(r.step, r.result));
  }
  script_done_ = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
      [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });

  // 5. The init script, in place before the page's first script runs.
  const auto script_result = std::make_shared<std::optional<HRESULT>>();
  const auto script_added =
      make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [script_result](HRESULT result, LPCWSTR) -> HRESULT {
            *script_result = result;
            return S_OK;
          });
  if (const HRESULT r =
          view_->AddScriptToExecuteOnDocumentCreated(kIpcInitScript, script_added.Get());
      FAILED(r)) {
    return std::unexpected(failed("AddScriptToExecuteOnDocumentCreated", r));
  }
  if (const auto wait =
          window.run_until([&] { return script_result->has_value(); }, kCreationTimeoutMs);
      wait != MainWindow::Wait::done) {
    return std::unexpected(not_answered("AddScriptToExecuteOnDocumentCreated", wait));
  }
  if (FAILED(**script_result)) {
    return std::unexpected(failed("AddScriptToExecuteOnDocumentCreated", **script_result));
  }

  // 6. The page, from memory. It loads while start-up goes on; its "init" waits in the queue.
  navigation_.expect_control_page();
  if (const HRESULT r = view_->NavigateToString(base::utf8_to_wide(page_html).c_str()); FAILED(r)) {
    return std::unexpected(failed("NavigateToString", r));
  }
  return {};
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string> WebView2PageHost::create_environment(
    MainWindow& window) {
  // Shared with the handler, which the runtime may still call after a time-out here.
  struct Pending {
    std::optional<HRESULT> result;
    ComPtr<ICoreWebView2Environment> environment;
  };
  const auto pending = std::make_shared<Pending>();
  const auto created = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [pending](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        pending->result = result;
        if (SUCCEEDED(result)) pending->environment = environment;
        return S_OK;
      });
  const ComPtr<ICoreWebView2EnvironmentOptions> options = make_environment_options();
  constexpr std::string_view kStep = "CreateCoreWebView2EnvironmentWithOptions";
  // The default browser (the installed runtime) and the default user data folder.
  const HRESULT started =
      loader_.create_environment(nullptr, nullptr, options.Get(), created.Get());
  if (FAILED(started)) return std::unexpected(failed(kStep, started));
  if (const auto wait =
          window.run_until([&] { return pending->result.has_value(); }, kCreationTimeoutMs);
      wait != MainWindow::Wait::done) {
    return std::unexpected(not_answered(kStep, wait));
  }
  if (FAILED(*pending->result)) return std::unexpected(failed(kStep, *pending->result));
  if (!pending->environment) return std::unexpected(fmt::format("{} gave no environment", kStep));
  return pending->environment;
}

std::expected<ComPtr<ICoreWebView2Controller>, WebView2PageHost::ControllerFailure>
WebView2PageHost::create_controller(MainWindow& window) {
  struct Pending {
    std::optional<HRESULT> result;
    ComPtr<ICoreWebView2Controller> controller;
  };
  const auto pending = std::make_shared<Pending>();
  const auto created = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [pending](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
        pending->result = result;
        if (SUCCEEDED(result)) pending->controller = controller;
        return S_OK;
      });
  constexpr std::string_view kStep = "CreateCoreWebView2Controller";
  // Another instance with other options holds the user data folder: trying again cannot help.
  const auto failure = [&](HRESULT result) {
    return ControllerFailure{failed(kStep, result),
                             result != HRESULT_FROM_WIN32(ERROR_INVALID_STATE)};
  };
  if (const HRESULT r = environment_->CreateCoreWebView2Controller(window_, created.Get());
      FAILED(r)) {
    return std::unexpected(failure(r));
  }
  if (const auto wait =
          window.run_until([&] { return pending->result.has_value(); }, kCreationTimeoutMs);
      wait != MainWindow::Wait::done) {
    return std::unexpected(ControllerFailure{not_answered(kStep, wait), false});
  }
  if (FAILED(*pending->result)) return std::unexpected(failure(*pending->result));
  if (!pending->controller) {
    return std::unexpected(ControllerFailure{fmt::format("{} gave no controller", kStep), true});
  }
  return pending->controller;
}

HRESULT WebView2PageHost::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  if (args == nullptr) return S_OK;
  wchar_t* raw = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? as_utf8(raw) : std::string();
  const TaskText owned(raw);
  if (navigation_.top_level(uri) == NavigationDecision::refuse) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2PageHost::on_frame_navigation_starting(
    ICoreWebView2NavigationStartingEventArgs* args) {
  if (args == nullptr) return S_OK;
  wchar_t* raw = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? as_utf8(raw) : std::string();
  const TaskText owned(raw);
  if (navigation_.frame(uri) == NavigationDecision::refuse) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2PageHost::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args == nullptr) return S_OK;
  wchar_t* raw = nullptr;
  const std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? as_utf8(raw) : std::string();
  const TaskText owned(raw);
  // Handled without a new web view: no window opens.
  if (navigation_.new_window(uri) == NavigationDecision::refuse) args->put_Handled(TRUE);
  return S_OK;
}

HRESULT WebView2PageHost::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  if (args == nullptr) return S_OK;
  wchar_t* source = nullptr;
  const bool has_source = SUCCEEDED(args->get_Source(&source));
  const TaskText owned_source(source);
  if (!has_source || !navigation_.accepts_message_from(as_utf8(source))) return S_OK;
  // The page posts strings only; anything else is not a command.
  wchar_t* text = nullptr;
  const bool is_string = SUCCEEDED(args->TryGetWebMessageAsString(&text));
  const TaskText owned_text(text);
  if (!is_string || text == nullptr) return S_OK;
  proxy_->post(page_message_from_web_view(as_utf16(text)));
  return S_OK;
}

WebView2PageHost::~WebView2PageHost() {
  // The web view's handlers point here: it goes first.
  if (controller_) controller_->Close();
}

void WebView2PageHost::run_script(const std::string& script) {
  if (!view_) return;
  const auto text = script_for_web_view(script);
  if (!text) return;
  const std::wstring wide(text->begin(), text->end());
  view_->ExecuteScript(wide.c_str(), script_done_.Get());
}

void WebView2PageHost::copy_text(const std::string& text) {
  copy_text_to_clipboard(nullptr, text);
}

void WebView2PageHost::fit_to(RECT client) {
  if (controller_) controller_->put_Bounds(client);
}

void WebView2PageHost::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2PageHost::window_focused() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace sorvan::ui
