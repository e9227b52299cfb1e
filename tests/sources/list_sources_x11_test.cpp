// The real program against a real X server: Xorg's dummy driver for RandR monitors, windows made
// by this test's own Xlib client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "sources/capture_sources.h"
#include "sources/test_windows_x11.h"
#include "support/x_server.h"

namespace sorvan::sources {
namespace {

using sorvan::testing::XServer;
using testing::TestWindows;
using testing::Window;
using testing::WindowShape;

// The name /proc gives for this test program.
constexpr const char* kSelfName = "sources_x11_tests";

// Test windows carry this id, so the listing should look it up and report kSelfName as their
// process.
uint32_t self_pid() {
  return static_cast<uint32_t>(getpid());
}

// No process ever has the id pid_max.
uint32_t impossible_pid() {
  uint32_t pid_max = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
  return pid_max;
}

// DUMMY1 comes first because it is the primary monitor, although it lies to the right, at x =
// 1920. The handles are RandR output ids, which the server hands out, so they are read from it
// rather than written down here.
std::vector<MonitorEntry> expected_two_monitors(const std::string& display) {
  const auto ids = testing::randr_output_ids(display);
  return {
      {0, ids.at("DUMMY1"), "DUMMY1", "", 1280, 1024, 1920, 0, true},
      {1, ids.at("DUMMY0"), "DUMMY0", "", 1920, 1080, 0, 0, false},
  };
}

// Runs the built program as its own process, with DISPLAY naming the test server. A bad exit
// status is recorded without stopping, so the caller's comparison still shows what was printed.
std::string list_sources_output(const std::string& display) {
  const auto result =
      sorvan::testing::run_command({SORVAN_NATIVE_EXE, "--list-sources"}, {"DISPLAY=" + display});
  EXPECT_EQ(result.status, 0);
  return result.out;
}

// Goes through the same JSON functions as the product code, so a mismatch points at the listed
// sources and not at the formatting. The program ends its output with one newline.
std::string pretty(const CaptureSources& sources) {
  return base::to_pretty_json(to_json(sources)) + "\n";
}

// Gives each test its own X server with two monitors and a client connected to it, so windows and
// properties from one test can't leak into the next.
class TwoMonitorDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = XServer::start_xorg_dummy_two_monitors();
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    client_.emplace(server_->display());
    ASSERT_TRUE(client_->connected());
  }

  WindowEntry entry(Window w, uint32_t pid, std::string title, std::string process, int width,
                    int height) {
    return {static_cast<int64_t>(w), pid, std::move(title), std::move(process), width, height};
  }

  // Members are destroyed in reverse order, so the client goes away before the server it is
  // connected to. Keep the server declared first.
  std::optional<XServer> server_;
  std::optional<TestWindows> client_;
};

TEST_F(TwoMonitorDisplay, ListsMonitorsPrimaryFirstAndOnlyWindowsWorthSharing) {
  const uint32_t me = self_pid();
  const uint32_t gone = impossible_pid();
  auto& c = *client_;
  // Created bottom to top; the listing runs from the top.
  const Window normal =
      c.create({.net_wm_name = "Normal window", .pid = me, .type = "_NET_WM_WINDOW_TYPE_NORMAL"});
  // Exactly 200 by 200 is the smallest size listed. The next two windows miss it by one pixel, one
  // in width and one in height.
  const Window square =
      c.create({.net_wm_name = "Exactly 200", .width = 200, .height = 200, .pid = me});
  c.create({.net_wm_name = "Too narrow", .width = 199, .height = 400, .pid = me});
  c.create({.net_wm_name = "Too short", .width = 400, .height = 199, .pid = me});
  // From here to the dock, each window has a title and enough size but fails for one reason: its
  // state, not being mapped, or its type.
  c.create({.net_wm_name = "Minimised", .pid = me, .hidden = true});
  c.create({.net_wm_name = "Iconic", .pid = me, .iconic = true});
  c.create({.net_wm_name = "Unmapped", .pid = me, .mapped = false});
  c.create({.net_wm_name = "Utility", .pid = me, .type = "_NET_WM_WINDOW_TYPE_UTILITY"});
  c.create({.net_wm_name = "Dock", .pid = me, .type = "_NET_WM_WINDOW_TYPE_DOCK"});
  // Spaces, a tab, an ideographic space and a no-break space: trimming has to know the Unicode
  // blanks too, after which the title is empty and the window is dropped.
  c.create({.net_wm_name = " \t\u3000\u00a0 ", .pid = me});
  c.create({.pid = me});  // untitled
  const Window padded = c.create({.net_wm_name = "  Padded title \n", .pid = me});
  // Both characters lie above U+FFFF and take four bytes in UTF-8; they have to come through
  // whole.
  const Window astral = c.create({.net_wm_name = "Clef \U0001D11E and \U0001F600", .pid = me});
  // Only the older WM_NAME is set, in Latin-1, where 0xE9 and 0xE8 are single letters. The listing
  // has to fall back to it and convert it to UTF-8.
  const Window latin1 = c.create({.wm_name = "Caf\xe9 cr\xe8me", .pid = me});
  const Window broken = c.create({.net_wm_name = "Bad \xff byte", .pid = me});
  // No process has this id, so the listing can't find a name and reports "pid-" and the number.
  // The window below has no id at all, which gives 0 and an empty name.
  const Window orphan = c.create({.net_wm_name = "Gone process", .pid = gone});
  const Window no_pid = c.create({.net_wm_name = "No pid"});
  // Xlib queues requests, so they have to reach the server before another process lists the
  // windows.
  c.sync();

  CaptureSources want;
  want.monitors = expected_two_monitors(server_->display());
  // Newest window first, the reverse of the order of creation. 640 by 480 is what a window gets
  // when the test names no size.
  want.windows = {
      entry(no_pid, 0, "No pid", "", 640, 480),
      entry(orphan, gone, "Gone process", "pid-" + std::to_string(gone), 640, 480),
      entry(broken, me, "Bad \uFFFD byte", kSelfName, 640, 480),
      entry(latin1, me, "Caf\u00e9 cr\u00e8me", kSelfName, 640, 480),
      entry(astral, me, "Clef \U0001D11E and \U0001F600", kSelfName, 640, 480),
      entry(padded, me, "Padded title", kSelfName, 640, 480),
      entry(square, me, "Exactly 200", kSelfName, 200, 200),
      entry(normal, me, "Normal window", kSelfName, 640, 480),
  };
  EXPECT_EQ(list_sources_output(server_->display()), pretty(want));
}

TEST_F(TwoMonitorDisplay, WindowManagerClientListDecidesWhichWindowsAndTheirOrder) {
  const uint32_t me = self_pid();
  auto& c = *client_;
  const Window first = c.create({.net_wm_name = "First mapped", .pid = me});
  const Window second = c.create({.net_wm_name = "Second mapped", .pid = me});
  c.create({.net_wm_name = "Not managed", .pid = me});
  const Window closed = c.create({.net_wm_name = "Closed meanwhile", .pid = me});
  const Window third = c.create({.net_wm_name = "Third mapped", .width = 300, .pid = me});
  c.pretend_window_manager();
  // The list leaves out "Not managed" and names the closed window between two live ones, so
  // skipping that one must not cut the rest short.
  c.set_client_list({first, closed, second, third});
  c.destroy(closed);  // still named by the list, as when a window closes during enumeration
  c.sync();

  CaptureSources want;
  want.monitors = expected_two_monitors(server_->display());
  // The order is that of the client list, oldest first, and not top to bottom as in a session
  // without a window manager.
  want.windows = {
      entry(first, me, "First mapped", kSelfName, 640, 480),
      entry(second, me, "Second mapped", kSelfName, 640, 480),
      entry(third, me, "Third mapped", kSelfName, 300, 480),
  };
  EXPECT_EQ(list_sources_output(server_->display()), pretty(want));
}

TEST_F(TwoMonitorDisplay, UnderARealWindowManager) {
  std::string home = (std::filesystem::temp_directory_path() / "sorvan-wm-XXXXXX").string();
  // mkdtemp() writes the final name over the X's in place, which is why home is a mutable string.
  ASSERT_NE(mkdtemp(home.data()), nullptr);
  // Openbox drops what it was sent while it starts; --startup runs once it is ready.
  const std::string ready = home + "/ready";
  // HOME and the configuration directory point at the new, empty directory, so the settings of
  // whoever runs the test can't change how windows are managed.
  auto wm = sorvan::testing::Subprocess::spawn(
      {"openbox", "--startup", "touch " + ready},
      {"DISPLAY=" + server_->display(), "HOME=" + home, "XDG_CONFIG_HOME=" + home}, false);
  ASSERT_TRUE(wm) << wm.error();
  auto& c = *client_;
  ASSERT_TRUE(c.wait_until([&] { return std::filesystem::exists(ready); }, 10000));
  // The client has to see the window manager too before windows are created, or they might be
  // mapped unmanaged.
  ASSERT_TRUE(c.wait_for_window_manager(10000));

  const uint32_t me = self_pid();
  const Window editor = c.create({.net_wm_name = "Editor", .width = 700, .height = 500, .pid = me});
  const Window palette =
      c.create({.net_wm_name = "Palette", .pid = me, .type = "_NET_WM_WINDOW_TYPE_UTILITY"});
  const Window later =
      c.create({.net_wm_name = "  Later  ", .width = 300, .height = 300, .pid = me});
  const Window minimised = c.create({.net_wm_name = "Minimised", .pid = me});
  // The utility window is managed too: it is listed by the window manager, not by us.
  ASSERT_TRUE(c.wait_until([&] { return c.client_list().size() == 4; }, 10000))
      << "the window manager manages " << c.client_list().size() << " windows";
  // Minimising is a request to the window manager, so it comes after all four windows are known to
  // be managed.
  c.iconify(minimised);
  // The window manager unmaps what it minimises; wait until it has done so.
  ASSERT_TRUE(c.wait_until(
      [&] {
        // list_windows() runs inside this process, so DISPLAY has to be set here; the command in
        // list_sources_output() gets its own copy.
        const auto windows = [&] {
          setenv("DISPLAY", server_->display().c_str(), 1);
          return list_windows();
        }();
        // Four managed windows, less the utility and the minimised one, leave two.
        return windows.size() == 2;
      },
      10000));

  CaptureSources want;
  want.monitors = expected_two_monitors(server_->display());
  want.windows = {
      entry(editor, me, "Editor", kSelfName, 700, 500),
      entry(later, me, "Later", kSelfName, 300, 300),
  };
  EXPECT_EQ(list_sources_output(server_->display()), pretty(want));
  const auto managed = c.client_list();
  EXPECT_EQ(managed.size(), 4u) << "the minimised and the utility window stay managed";
  // The palette is still in the window manager's list, so its absence from the output is due to
  // its type.
  EXPECT_NE(std::find(managed.begin(), managed.end(), palette), managed.end());
  std::filesystem::remove_all(home);
}

TEST_F(TwoMonitorDisplay, ClientListLeftByAGoneWindowManagerIsIgnored) {
  auto& c = *client_;
  const Window lone = c.create({.net_wm_name = "Lone window", .pid = self_pid()});
  // The list names just this unmapped window, and no window manager is announced. Trusting the
  // list would give an empty result; ignoring it finds the lone window.
  const Window stale = c.create({.net_wm_name = "Stale", .mapped = false});
  c.set_client_list({stale});
  c.sync();

  const auto windows = [&] {
    setenv("DISPLAY", server_->display().c_str(), 1);
    return list_windows();
  }();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].handle, static_cast<int64_t>(lone));
}

// An index counts in listing order, so 0 is the primary monitor, while a handle is the RandR
// output id. A failed index lookup says which index was asked for.
TEST_F(TwoMonitorDisplay, MonitorLookupByIndexAndHandle) {
  setenv("DISPLAY", server_->display().c_str(), 1);
  const auto want = expected_two_monitors(server_->display());
  EXPECT_EQ(monitor_handle_by_index(0), want[0].handle);
  EXPECT_EQ(monitor_handle_by_index(1), want[1].handle);
  const auto missing = monitor_handle_by_index(5);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Monitor index 5 not found");

  const auto found = monitor_by_handle(want[1].handle);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "DUMMY0");
  EXPECT_EQ(found->width, 1920);
  // In X, 0 means "none" and is no output's id.
  EXPECT_FALSE(monitor_by_handle(0));
}

TEST(SingleScreen, XvfbOutputWithoutPrimaryIsTakenAsPrimary) {
  auto server = XServer::start_xvfb(1024, 768);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  const auto ids = testing::randr_output_ids(server->display());
  ASSERT_EQ(ids.size(), 1u);
  const auto monitors = list_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  // The map goes from output name to id, so its single entry supplies both expected values.
  EXPECT_EQ(monitors[0].handle, ids.begin()->second);
  EXPECT_EQ(monitors[0].name, ids.begin()->first);
  EXPECT_EQ(monitors[0].width, 1024);
  EXPECT_EQ(monitors[0].height, 768);
  // No output is marked primary on this server, and a list without a primary would leave callers
  // with no default; the only monitor takes that place.
  EXPECT_TRUE(monitors[0].is_primary);
  EXPECT_TRUE(list_windows().empty());
}

TEST(NoDisplay, EmptyListsWithoutAMessage) {
  // DISPLAY is unset, empty, or names a server that isn't there. The cast gives the list one
  // element type, since a bare nullptr beside string literals would not compile.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":4095"}) {
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    ::testing::internal::CaptureStderr();
    const CaptureSources sources = list_capture_sources();
    // A missing display is an ordinary result here: both lists are empty, the JSON keeps its usual
    // shape, and nothing is written to stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(sources.monitors.empty());
    EXPECT_TRUE(sources.windows.empty());
    EXPECT_EQ(to_json(sources).dump(), R"({"monitors":[],"windows":[]})");
  }
}

}  // namespace
}  // namespace sorvan::sources
