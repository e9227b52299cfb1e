#include <windows.h>

#include <objbase.h>

#include <fmt/core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui/control_page.h"
#include "ui/desktop_ui.h"
#include "ui/main_window_win32.h"
#include "ui/web_view_webview2.h"
#include "whip/built_in_settings.h"

namespace sorvan::ui {
namespace {

constexpr COLORREF kPageBackground = RGB(11, 14, 20);

[[noreturn]] void end_process() {
  // Sessions and their threads are not waited for: they end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace

std::string run_desktop_ui(DesktopUiParts parts) {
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
  MainWindow& main_window = **window;
  window_handle->store(main_window.handle());

  // 4. The web view needs this thread in a single-threaded apartment, entered before its
  // environment is created. The page starts loading; its "init" waits in the queue until 7.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto host = WebView2PageHost::create(main_window, proxy, control_page_html(whip::kServiceOrigin));
  if (!host) {
    // Closed by the user while the runtime was starting: that is the end, not a failure.
    if (main_window.end_requested()) end_process();
    proxy->close();
    window->reset();
    if (SUCCEEDED(com)) CoUninitialize();
    return fmt::format("Failed to build WebView2: {}", host.error());
  }
  WebView2PageHost& page = **host;

  // 5. The current-session slot, empty.
  auto slot = std::make_shared<CurrentSessionSlot>();

  // 6. The encoder probe, once, on its own thread.
  std::string encoder_name = probe_encoder_name_on_thread(parts.probe_encoder_name);

  // 7. The loop with the controller as its handler.
  UiController controller(ControllerParts{
      .proxy = proxy,
      .host = &page,
      .encoder_name = std::move(encoder_name),
      .slot = slot,
      .run_session = std::move(parts.run_session),
  });
  bool ended = false;
  main_window.set_handlers(MainWindow::Handlers{
      .wake =
          [&] {
            if (ended) return;
            for (UiEvent& event : proxy->take_all()) {
              const LoopEvent loop_event =
                  std::visit([](auto& e) -> LoopEvent { return std::move(e); }, event);
              if (controller.handle_event(loop_event) == LoopStep::exit) {
                ended = true;
                proxy->close();
                main_window.end_loop();
                return;
              }
            }
          },
      .close =
          [&] {
            if (ended) return true;
            ended = controller.handle_event(CloseRequested{}) == LoopStep::exit;
            if (ended) proxy->close();
            return ended;
          },
      .resized = [&page](RECT client) { page.fit_to(client); },
      .moved = [&page] { page.window_moved(); },
      .focused = [&page] { page.window_focused(); },
  });
  // The size may have changed while the runtime was starting.
  RECT client{};
  GetClientRect(main_window.handle(), &client);
  page.fit_to(client);
  // Whatever was posted while nothing drained the queue (the page's "init") is handled first.
  main_window.post_wake();
  main_window.run_loop();
  end_process();
}

}  // namespace sorvan::ui
