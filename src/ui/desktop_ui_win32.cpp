#include <windows.h>

#include <objbase.h>

#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/platform_error_win32.h"
#include "ui/desktop_ui.h"
#include "ui/main_window_win32.h"

namespace sorvan::ui {
namespace {

constexpr COLORREF kPageBackground = RGB(11, 14, 20);

// Until the Windows web view host exists, creating it fails as a missing runtime would.
std::expected<void, std::string> create_web_view(HWND, HRESULT apartment) {
  if (FAILED(apartment)) return std::unexpected(base::hresult_error(apartment).diagnostic());
  return std::unexpected("WebView2 is not available on this build yet");
}

}  // namespace

std::string run_desktop_ui(DesktopUiParts) {
  // 1, 2. The loop runs on this thread; the proxy wakes it with a window message once the
  // window exists (events posted before that wait for the loop's first drain).
  auto window_handle = std::make_shared<std::atomic<HWND>>(nullptr);
  const auto proxy = std::make_shared<UiEventQueue>([window_handle] {
    if (const HWND w = window_handle->load(); w != nullptr) PostMessageW(w, WM_APP + 1, 0, 0);
  });

  // 3. The main window.
  auto window = MainWindow::create(WindowLook{.title = L"SorvanNative",
                                              .client = SIZE{450, 580},
                                              .minimum_client = SIZE{420, 520},
                                              .background = kPageBackground});
  if (!window) return fmt::format("Failed to create window: {}", window.error());
  window_handle->store((*window)->handle());

  // 4. The web view needs this thread in a single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto web_view = create_web_view((*window)->handle(), com);
  if (!web_view) {
    proxy->close();
    window->reset();
    if (SUCCEEDED(com)) CoUninitialize();
    return fmt::format("Failed to build WebView2: {}", web_view.error());
  }
  // Steps 5 to 7 (slot, encoder probe, the controller's loop) come with the web view host.
  (*window)->run_loop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace sorvan::ui
