#pragma once

// The window mode's one top-level window and the loop that runs it on the UI thread.

#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace sorvan::ui {

struct WindowLook {
  std::wstring title;
  SIZE client{};          // logical units: 96 DPI
  SIZE minimum_client{};  // logical units
  COLORREF background = RGB(0, 0, 0);
};

// Sizes in logical units at 96 DPI to pixels at `dpi`.
SIZE scale_to_dpi(SIZE logical, UINT dpi);

class MainWindow {
 public:
  // What the loop calls on the UI thread. `wake` runs for each wake-up posted by post_wake();
  // `close` for the user's close request: true ends the loop.
  struct Handlers {
    std::function<void()> wake;
    std::function<bool()> close;
    std::function<void(RECT client)> resized;
    std::function<void()> moved;    // the window's position on the screen changed
    std::function<void()> focused;  // the window got the keyboard focus
  };

  enum class Wait { done, ended, timed_out };

  // Creates and shows the window on this thread. The error is the system's text.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const WindowLook& look);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND handle() const { return window_; }
  void set_handlers(Handlers handlers) { handlers_ = std::move(handlers); }

  // Safe from any thread: queues one wake-up for the loop. False once the window is gone.
  bool post_wake() const;
  // Runs the messages of this thread until a close request is granted or end_loop() is called.
  void run_loop();
  void end_loop();
  // Runs the messages of this thread until `done()` holds, the loop is asked to end (the end
  // stays asked for, for run_loop) or `timeout` has passed. For start-up steps that finish in
  // callbacks of the loop.
  Wait run_until(const std::function<bool()>& done, DWORD timeout_ms);
  // The user closed the window, or end_loop() was called.
  bool end_requested() const { return end_requested_; }

 private:
  MainWindow() = default;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l);

  HWND window_ = nullptr;
  WindowLook look_;
  HBRUSH background_ = nullptr;
  Handlers handlers_;
  bool end_requested_ = false;
};

}  // namespace sorvan::ui
