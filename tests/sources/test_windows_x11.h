#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace sorvan::sources::testing {

// An X window id, kept apart from Xlib's headers, whose macros clash with GoogleTest's names.
using Window = unsigned long;

// One top-level window as a test wants it to look to the enumeration.
struct WindowShape {
  std::optional<std::string> net_wm_name;  // UTF-8 bytes, stored as given
  std::optional<std::string> wm_name;      // ISO 8859-1 bytes (type STRING)
  int width = 640;
  int height = 480;
  std::optional<uint32_t> pid;
  std::optional<std::string> type;  // a _NET_WM_WINDOW_TYPE_* name
  bool hidden = false;              // _NET_WM_STATE_HIDDEN
  bool iconic = false;              // WM_STATE IconicState
  bool mapped = true;
};

// A plain Xlib client that makes windows and sets root properties as a window manager would.
class TestWindows {
 public:
  explicit TestWindows(const std::string& display);
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool connected() const { return display_ != nullptr; }
  Window create(const WindowShape& shape);
  void destroy(Window window);
  // Claims the screen for a pretend window manager: a live _NET_SUPPORTING_WM_CHECK window.
  void pretend_window_manager();
  void set_client_list(const std::vector<Window>& windows);
  // Asks the window manager to minimise the window, as a user would.
  void iconify(Window window);
  // The root's _NET_CLIENT_LIST as the window manager keeps it.
  std::vector<Window> client_list();
  // Polls until the pretend or real window manager's check window is on the root.
  bool wait_for_window_manager(int timeout_ms);
  // Polls until `done` holds, for up to timeout_ms.
  template <typename Done>
  bool wait_until(Done done, int timeout_ms);
  // Waits until the server has applied every request so far.
  void sync();

 private:
  static void pause_ms(int ms);
  unsigned long atom(const char* name);
  _XDisplay* display_ = nullptr;
};

template <typename Done>
bool TestWindows::wait_until(Done done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    sync();
    if (done()) return true;
    pause_ms(20);
  }
  return done();
}

// RandR output ids by output name, read straight from the server.
std::map<std::string, int64_t> randr_output_ids(const std::string& display);

}  // namespace sorvan::sources::testing
