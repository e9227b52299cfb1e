#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/clipboard_win32.h"
#include "ui/main_window_win32.h"

namespace sorvan::ui {
namespace {

const WindowLook kLook{.title = L"SorvanNative",
                       .client = SIZE{450, 580},
                       .minimum_client = SIZE{420, 520},
                       .background = RGB(11, 14, 20)};

SIZE client_size(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

TEST(ScaleToDpi, LogicalUnitsFollowTheMonitor) {
  struct Case {
    UINT dpi;
    SIZE expected;
  };
  const Case cases[] = {{96, {450, 580}}, {120, {563, 725}}, {144, {675, 870}}, {192, {900, 1160}}};
  for (const Case& c : cases) {
    const SIZE s = scale_to_dpi(SIZE{450, 580}, c.dpi);
    EXPECT_EQ(s.cx, c.expected.cx) << c.dpi;
    EXPECT_EQ(s.cy, c.expected.cy) << c.dpi;
  }
}

TEST(MainWindow, OpensWithItsTitleAndScaledClientSize) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  const HWND hwnd = (*window)->handle();
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_STREQ(title, L"SorvanNative");
  EXPECT_TRUE(IsWindowVisible(hwnd));
  const SIZE expected = scale_to_dpi(kLook.client, GetDpiForWindow(hwnd));
  const SIZE got = client_size(hwnd);
  EXPECT_EQ(got.cx, expected.cx);
  EXPECT_EQ(got.cy, expected.cy);
  // Resizable, with a caption and a close box.
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_NE(style & WS_THICKFRAME, 0);
  EXPECT_NE(style & WS_SYSMENU, 0);
}

TEST(MainWindow, CannotShrinkBelowItsMinimum) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  const HWND hwnd = (*window)->handle();
  MINMAXINFO info{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT outer{0, 0, 0, 0};
  const SIZE minimum = scale_to_dpi(kLook.minimum_client, GetDpiForWindow(hwnd));
  outer.right = minimum.cx;
  outer.bottom = minimum.cy;
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(info.ptMinTrackSize.x, outer.right - outer.left);
  EXPECT_EQ(info.ptMinTrackSize.y, outer.bottom - outer.top);
  // Wider than the minimum is allowed; the page re-lays itself out.
  SetWindowPos(hwnd, nullptr, 0, 0, 900, 900, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_GT(client_size(hwnd).cx, minimum.cx);
}

TEST(MainWindow, WakesFromOtherThreadsReachTheLoopInOrderAndCloseEndsIt) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  MainWindow& w = **window;
  const DWORD ui_thread = GetCurrentThreadId();
  std::atomic<int> wakes{0};
  bool woken_off_the_ui_thread = false;
  int close_requests = 0;
  w.set_handlers(MainWindow::Handlers{
      .wake =
          [&] {
            if (GetCurrentThreadId() != ui_thread) woken_off_the_ui_thread = true;
            if (++wakes == 3) PostMessageW(w.handle(), WM_CLOSE, 0, 0);
          },
      // The first close request is refused, the second granted.
      .close =
          [&] {
            ++close_requests;
            if (close_requests == 1) PostMessageW(w.handle(), WM_CLOSE, 0, 0);
            return close_requests == 2;
          },
      .resized = {},
  });
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.post_wake());
  });
  poster.join();
  w.run_loop();
  EXPECT_EQ(wakes.load(), 3);
  EXPECT_FALSE(woken_off_the_ui_thread);
  EXPECT_EQ(close_requests, 2);
  // The window is still there until its owner lets go of it.
  EXPECT_TRUE(IsWindow(w.handle()));
}

TEST(MainWindow, ResizedHandlerGetsTheClientArea) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  RECT seen{};
  (*window)->set_handlers(
      MainWindow::Handlers{.wake = {}, .close = {}, .resized = [&](RECT r) { seen = r; }});
  SetWindowPos((*window)->handle(), nullptr, 0, 0, 800, 700, SWP_NOMOVE | SWP_NOZORDER);
  const SIZE now = client_size((*window)->handle());
  EXPECT_EQ(seen.right - seen.left, now.cx);
  EXPECT_EQ(seen.bottom - seen.top, now.cy);
}

TEST(MainWindow, RunUntilServesTheLoopUntilItsConditionHolds) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  MainWindow& w = **window;
  int wakes = 0;
  w.set_handlers(MainWindow::Handlers{.wake = [&] { ++wakes; }, .close = {}, .resized = {}});
  // Done by a message that another thread posts.
  std::thread poster([&] {
    EXPECT_TRUE(w.post_wake());
    EXPECT_TRUE(w.post_wake());
  });
  EXPECT_EQ(w.run_until([&] { return wakes == 2; }, 30'000), MainWindow::Wait::done);
  poster.join();
  // Nothing comes: the time runs out.
  EXPECT_EQ(w.run_until([] { return false; }, 50), MainWindow::Wait::timed_out);
  EXPECT_FALSE(w.end_requested());
}

TEST(MainWindow, ACloseDuringRunUntilEndsItAndStaysForTheLoop) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  MainWindow& w = **window;
  PostMessageW(w.handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(w.run_until([] { return false; }, 30'000), MainWindow::Wait::ended);
  EXPECT_TRUE(w.end_requested());
  // The main loop still sees the end and returns at once instead of waiting for messages.
  w.run_loop();
  EXPECT_TRUE(IsWindow(w.handle()));
}

TEST(MainWindow, MovesAndFocusReachTheirHandlers) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  int moves = 0;
  int focus = 0;
  (*window)->set_handlers(MainWindow::Handlers{.wake = {},
                                               .close = {},
                                               .resized = {},
                                               .moved = [&] { ++moves; },
                                               .focused = [&] { ++focus; }});
  SetWindowPos((*window)->handle(), nullptr, 40, 60, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_GE(moves, 1);
  SendMessageW((*window)->handle(), WM_SETFOCUS, 0, 0);
  EXPECT_EQ(focus, 1);
}

TEST(Clipboard, UnicodeTextRoundTrips) {
  auto window = MainWindow::create(kLook);
  ASSERT_TRUE(window) << window.error();
  const std::string text = "room \xe4\xb8\xad \xf0\x9f\x98\x80 https://example.test/?room=a&b";
  copy_text_to_clipboard((*window)->handle(), text);
  EXPECT_EQ(clipboard_text((*window)->handle()), text);
  copy_text_to_clipboard((*window)->handle(), "");
  EXPECT_EQ(clipboard_text((*window)->handle()), "");
}

}  // namespace
}  // namespace sorvan::ui
