#include "ui/main_window_win32.h"

#include "base/platform_error_win32.h"

namespace sorvan::ui {
namespace {

constexpr wchar_t kWindowClass[] = L"SorvanNativeMainWindow";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT kEndMessage = WM_APP + 2;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

UINT dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? GetDpiForWindow(window) : GetDpiForSystem();
  return dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

// The outer size whose client area is `client` pixels at `dpi`.
SIZE outer_size(SIZE client, UINT dpi) {
  RECT r{0, 0, client.cx, client.cy};
  if (!AdjustWindowRectExForDpi(&r, kStyle, FALSE, kExStyle, dpi)) {
    AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
  }
  return SIZE{r.right - r.left, r.bottom - r.top};
}

}  // namespace

SIZE scale_to_dpi(SIZE logical, UINT dpi) {
  return SIZE{MulDiv(logical.cx, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
              MulDiv(logical.cy, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const WindowLook& look) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &MainWindow::procedure;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return std::unexpected(base::last_win32_error().diagnostic());
  }
  std::unique_ptr<MainWindow> self(new MainWindow);
  self->look_ = look;
  self->background_ = CreateSolidBrush(look.background);
  const SIZE outer = outer_size(scale_to_dpi(look.client, dpi_of(nullptr)), dpi_of(nullptr));
  const HWND window =
      CreateWindowExW(kExStyle, kWindowClass, look.title.c_str(), kStyle, CW_USEDEFAULT,
                      CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, instance, self.get());
  if (window == nullptr) return std::unexpected(base::last_win32_error().diagnostic());
  // The monitor it landed on decides the scale: the system's DPI may differ from it.
  const SIZE on_monitor = outer_size(scale_to_dpi(look.client, dpi_of(window)), dpi_of(window));
  if (on_monitor.cx != outer.cx || on_monitor.cy != outer.cy) {
    SetWindowPos(window, nullptr, 0, 0, on_monitor.cx, on_monitor.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  return self;
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (background_ != nullptr) DeleteObject(background_);
}

bool MainWindow::post_wake() const {
  return window_ != nullptr && PostMessageW(window_, kWakeMessage, 0, 0) != 0;
}

void MainWindow::end_loop() {
  end_requested_ = true;
  if (window_ != nullptr) PostMessageW(window_, kEndMessage, 0, 0);
}

void MainWindow::run_loop() {
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == window_ && message.message == kEndMessage) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

MainWindow::Wait MainWindow::run_until(const std::function<bool()>& done, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) return Wait::ended;
      if (message.hwnd == window_ && message.message == kEndMessage) {
        end_requested_ = true;
        PostMessageW(window_, kEndMessage, 0, 0);  // still there for run_loop
        return Wait::ended;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
      if (done()) return Wait::done;
    }
    if (done()) return Wait::done;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return Wait::timed_out;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, w, l);
  return self->handle_message(message, w, l);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kWakeMessage:
      if (handlers_.wake) handlers_.wake();
      return 0;
    case WM_CLOSE:
      // The window stays until the loop ends; the process ends right after it.
      if (!handlers_.close || handlers_.close()) end_loop();
      return 0;
    case WM_MOVE:
      if (handlers_.moved) handlers_.moved();
      return 0;
    case WM_SETFOCUS:
      if (handlers_.focused) handlers_.focused();
      return 0;
    case WM_GETMINMAXINFO: {
      const UINT dpi = dpi_of(window_);
      const SIZE minimum = outer_size(scale_to_dpi(look_.minimum_client, dpi), dpi);
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (handlers_.resized) {
        RECT client{};
        GetClientRect(window_, &client);
        handlers_.resized(client);
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(w), &client, background_);
      return 1;
    }
    default:
      return DefWindowProcW(window_, message, w, l);
  }
}

}  // namespace sorvan::ui
