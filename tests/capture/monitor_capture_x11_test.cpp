/*
 * Runs monitor capture against real X servers: an 800 × 600 Xvfb, one without shared memory, and
 * an Xorg with two dummy monitors. Each capturing test draws the grid through PatternWindows,
 * opens a capture from a listed monitor's handle or a window id, and polls acquire for pictures.
 * Results have three forms that the tests keep apart: an error, success without a new picture, and
 * a picture. The pointer is part of the picture, so tests that it could disturb move it away from
 * the grid first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "capture/capture_test_support.h"
#include "capture/x_server_test.h"
#include "sources/capture_sources.h"
#include "support/subprocess.h"
#include "support/x_server.h"
#include "video/capture_backend.h"
#include "video/capture_choice.h"
#include "video/capture_x11.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

// Looks monitors up by output name, so the tests do not depend on the order of the list. If two
// entries shared a name, the later one would win.
std::map<std::string, sources::MonitorEntry> monitors_by_name() {
  std::map<std::string, sources::MonitorEntry> out;
  for (const auto& m : sources::list_monitors()) out[m.name] = m;
  return out;
}

int64_t first_monitor() {
  const auto monitors = sources::list_monitors();
  // Without monitors this gives 0, a handle that create_monitor_capture refuses with an error.
  return monitors.empty() ? 0 : monitors.front().handle;
}

class MonitorCaptureXvfb : public XServerTest {
 protected:
  void SetUp() override { start_xvfb(800, 600); }

  std::unique_ptr<video::CaptureBackend> open_first_monitor() {
    auto capture = video::create_monitor_capture(first_monitor());
    // ASSERT macros return without a value and cannot be used in a function that returns one. The
    // failure is recorded here, and the null result stops the test at the caller's own
    // ASSERT_TRUE.
    EXPECT_TRUE(capture) << capture.error().diagnostic();
    return capture ? std::move(*capture) : nullptr;
  }
};

TEST_F(MonitorCaptureXvfb, FirstPictureShowsTheWindowWhereItIs) {
  windows_->create(100, 80, 320, 240);
  auto capture = open_first_monitor();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->backend_name(), "XSHM");
  EXPECT_EQ(capture->source_width(), 800u);
  EXPECT_EQ(capture->source_height(), 600u);
  auto frame = capture->acquire(50);
  ASSERT_TRUE(frame) << frame.error().diagnostic();
  ASSERT_TRUE(*frame);
  EXPECT_EQ((*frame)->width, 800u);
  EXPECT_EQ((*frame)->height, 600u);
  // Only a lower bound, since rows may be padded. Pixel lookups therefore step by the stride and
  // not by width × 4.
  EXPECT_GE((*frame)->stride, 800u * 4);
  EXPECT_EQ(grid_mismatches(**frame, 100, 80, 320, 240), "");
}

TEST_F(MonitorCaptureXvfb, MovedWindowShowsUpAtItsNewPlace) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open_first_monitor();
  ASSERT_TRUE(capture);
  // Takes the picture from before the move, so that the wait below has to be satisfied by a later
  // one.
  ASSERT_TRUE(acquire_until(
      *capture, [](const video::BgraImage&) { return true; }, 1s));
  windows_->move(window, 400, 300);
  const auto moved = acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 400, 300, 320, 240).empty(); }, 2s);
  EXPECT_TRUE(moved) << "the window never showed at its new place";
}

TEST_F(MonitorCaptureXvfb, StaticScreenGivesNoNewFramesUntilSomethingIsDrawn) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open_first_monitor();
  ASSERT_TRUE(capture);
  auto first = capture->acquire(50);
  ASSERT_TRUE(first && *first);
  // Polling every 16 ms for 400 ms makes at most 25 calls, and none of them may hand out the
  // unchanged screen again.
  EXPECT_EQ(count_new_frames(*capture, 400ms), 0);

  // The fill covers 100 to 139 across and 80 to 119 down on the screen, because the window sits at
  // (100, 80). The pixel read at (110, 90) lies inside it.
  windows_->fill(window, 0, 0, 40, 40, Rgb{1, 2, 3});
  const auto drawn = acquire_until(
      *capture,
      [](const video::BgraImage& f) {
        return same(pixel_at(f, 110, 90), Rgb{1, 2, 3});
      },
      1s);
  ASSERT_TRUE(drawn) << "new drawing never arrived";
  EXPECT_EQ(count_new_frames(*capture, 300ms), 0);
}

TEST_F(MonitorCaptureXvfb, WaitingCallReturnsOnceNewDrawingArrives) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open_first_monitor();
  ASSERT_TRUE(capture);
  // An error and a missing picture both turn into an empty optional here, so a single assertion
  // covers the two.
  ASSERT_TRUE(capture->acquire(50).value_or(std::nullopt));
  const auto start = std::chrono::steady_clock::now();
  auto none = capture->acquire(60);
  // A time-out is a success that holds no picture; only a real failure would make the outer result
  // false.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);  // it waited for the time-out

  // The painter opens its own connection, as an Xlib display must not be used from two threads
  // without extra set-up. The 30 ms delay lets the main thread enter acquire first, so that the
  // drawing arrives during the wait.
  std::thread painter([&] {
    std::this_thread::sleep_for(30ms);
    PatternWindows other(server_->display());
    other.fill(window, 0, 0, 40, 40, Rgb{9, 9, 9});
  });
  auto frame = capture->acquire(2000);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the whole process.
  painter.join();
  ASSERT_TRUE(frame);
  ASSERT_TRUE(*frame);
  EXPECT_TRUE(same(pixel_at(**frame, 110, 90), Rgb{9, 9, 9}));
}

TEST_F(MonitorCaptureXvfb, PointerIsDrawnInAndTakenOutWithoutReadingTheScreen) {
  windows_->create(100, 80, 320, 240);
  windows_->warp_pointer(700, 500);
  auto capture = open_first_monitor();
  ASSERT_TRUE(capture);
  auto first = capture->acquire(50);
  ASSERT_TRUE(first && *first);
  ASSERT_EQ(grid_mismatches(**first, 100, 80, 320, 240), "");

  // Over the grid's first cell: a new picture with the pointer's pixels around the hot spot.
  windows_->warp_pointer(140, 110);
  const auto with_pointer = acquire_until(
      *capture,
      [](const video::BgraImage& f) {
        return !grid_mismatches(f, 100, 80, 320, 240).empty() || true;
      },
      1s);
  ASSERT_TRUE(with_pointer) << "moving the pointer gave no new picture";
  int changed = 0;
  // The block of 30 × 30 pixels around (140, 110) lies wholly inside the first cell, which spans
  // 100 to 179 and 80 to 139. Each pixel that is not the cell's colour therefore belongs to the
  // pointer.
  for (uint32_t y = 95; y < 125; ++y) {
    for (uint32_t x = 125; x < 155; ++x)
      changed += !same(pixel_at(*with_pointer, x, y), cell_colour(0, 0));
  }
  EXPECT_GT(changed, 10) << "no pointer drawn near its hot spot";

  // Away again: the cell is exactly as painted, restored from what the pointer covered.
  windows_->warp_pointer(700, 500);
  // Accepts the first new picture whatever it shows, so the pointer must already be gone in it,
  // with no later picture to tidy up.
  const auto without = acquire_until(
      *capture, [](const video::BgraImage&) { return true; }, 1s);
  ASSERT_TRUE(without);
  for (uint32_t y = 95; y < 125; ++y) {
    for (uint32_t x = 125; x < 155; ++x) {
      ASSERT_TRUE(same(pixel_at(*without, x, y), cell_colour(0, 0))) << x << "," << y;
    }
  }
}

TEST_F(MonitorCaptureXvfb, UnknownMonitorIsAnError) {
  // Zero is also what first_monitor() gives for an empty list, so it must not be taken to mean
  // some default monitor.
  for (const int64_t handle : {int64_t{0}, int64_t{12345}, int64_t{-1}}) {
    auto capture = video::create_monitor_capture(handle);
    ASSERT_FALSE(capture) << handle;
    EXPECT_NE(capture.error().message.find("monitor not found"), std::string::npos);
  }
}

TEST(MonitorCaptureWithoutShm, FallsBackToGetImageWithAWarning) {
  auto server = sorvan::testing::XServer::start_xvfb_without_shm(640, 480);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  PatternWindows windows(server->display());
  ASSERT_TRUE(windows.connected());
  windows.warp_pointer(639, 479);
  windows.create(40, 30, 320, 240);

  ::testing::internal::CaptureStderr();
  // Standard error is captured around the opening alone, so the fallback warning has to be written
  // while the target is opened, not at the first picture.
  auto choice = video::open_capture_for_target(media::CaptureTarget::monitor(first_monitor()));
  const std::string warning = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(choice) << choice.error().diagnostic();
  EXPECT_EQ(choice->backend, "XGETIMAGE");
  EXPECT_TRUE(warning.starts_with("[sorvan-native] MIT-SHM capture failed (MIT-SHM not offered"))
      << warning;
  // The first line break is also the last character, which holds only for exactly one finished
  // line.
  EXPECT_EQ(warning.find('\n'), warning.size() - 1) << "one line";
  EXPECT_NE(choice->mode.find("xgetimage_monitor(hmonitor=0x"), std::string::npos) << choice->mode;
  EXPECT_NE(choice->mode.find(", 640x480)"), std::string::npos) << choice->mode;

  auto first = choice->capture->acquire(50);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(grid_mismatches(**first, 40, 30, 320, 240), "");
  // Reading with GetImage must keep the same promise as shared memory: an unchanged screen gives
  // no new pictures.
  EXPECT_EQ(count_new_frames(*choice->capture, 300ms), 0);
}

TEST(MonitorCaptureWithoutShm, WindowCaptureReadsWithGetImageToo) {
  auto server = sorvan::testing::XServer::start_xvfb_without_shm(640, 480);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  PatternWindows windows(server->display());
  ASSERT_TRUE(windows.connected());
  windows.warp_pointer(639, 479);
  const auto window = windows.create(40, 30, 320, 240);
  auto capture = video::create_window_capture(static_cast<int64_t>(window));
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  windows.paint(window, 320, 240);
  ::testing::internal::CaptureStderr();
  // Capturing of standard error began after the window capture was created, so the warning is
  // expected from the acquire calls made here.
  const auto frame = acquire_until(
      **capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(frame);
  EXPECT_TRUE(warning.starts_with("[sorvan-native] MIT-SHM window capture failed")) << warning;
  // Resizing paints the grid again at the new size. The wait asks for both size and colours, so a
  // picture of the right size taken before the painting ended is passed over.
  windows.resize(window, 200, 100);
  EXPECT_TRUE(acquire_until(
      **capture,
      [](const video::BgraImage& f) {
        return f.width == 200 && f.height == 100 && grid_mismatches(f, 0, 0, 200, 100).empty();
      },
      2s));
}

// Xorg's dummy driver gives real RandR outputs that can change mode or go away.
class MonitorCaptureDummy : public XServerTest {
 protected:
  void SetUp() override { use(sorvan::testing::XServer::start_xorg_dummy_two_monitors()); }
  // Runs against the test's own server by setting DISPLAY for the child process, and succeeds only
  // when the command exits with status 0.
  bool xrandr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xrandr"};
    argv.insert(argv.end(), args.begin(), args.end());
    return sorvan::testing::run_command(argv, {"DISPLAY=" + server_->display()}).status == 0;
  }
};

TEST_F(MonitorCaptureDummy, CapturesTheRightMonitorsRectangleOnly) {
  const auto monitors = monitors_by_name();
  ASSERT_TRUE(monitors.contains("DUMMY1"));
  // DUMMY1 is 1280x1024 at x = 1920.
  windows_->create(1920 + 200, 100, 320, 240);
  // The monitor starts at x = 1920, so the window at root x 2120 has to appear at x = 200 in its
  // picture.
  auto capture = video::create_monitor_capture(monitors.at("DUMMY1").handle);
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  EXPECT_EQ((*capture)->source_width(), 1280u);
  EXPECT_EQ((*capture)->source_height(), 1024u);
  auto first = (*capture)->acquire(50);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->width, 1280u);
  EXPECT_EQ(grid_mismatches(**first, 200, 100, 320, 240), "");

  // Drawing on the other monitor is not new content for this one.
  windows_->fill_root(100, 100, 300, 300, Rgb{200, 10, 10});
  EXPECT_EQ(count_new_frames(**capture, 300ms), 0);
  // Root x 2520 is 600 on this monitor, so the square covers 600 to 699 in both directions and
  // (650, 650) is well inside it.
  windows_->fill_root(1920 + 600, 600, 100, 100, Rgb{10, 200, 10});
  const auto drawn = acquire_until(
      **capture,
      [](const video::BgraImage& f) {
        return same(pixel_at(f, 650, 650), Rgb{10, 200, 10});
      },
      1s);
  EXPECT_TRUE(drawn);
}

TEST_F(MonitorCaptureDummy, ModeChangeIsFollowedAfterTheRestartPause) {
  const auto monitors = monitors_by_name();
  ASSERT_TRUE(monitors.contains("DUMMY0"));
  windows_->create(100, 100, 320, 240);
  auto capture = video::create_monitor_capture(monitors.at("DUMMY0").handle);
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  auto first = (*capture)->acquire(50);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->width, 1920u);

  // Read before the command starts, so the measured time begins no later than the mode change. The
  // 250 ms floor is the pause that CaptureRestart keeps between a break and the first attempt.
  const auto changed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(xrandr({"--output", "DUMMY0", "--mode", "1280x1024"}));
  const auto resized = acquire_until(
      **capture, [](const video::BgraImage& f) { return f.width == 1280 && f.height == 1024; }, 3s);
  ASSERT_TRUE(resized) << "no picture of the new size";
  EXPECT_GE(std::chrono::steady_clock::now() - changed_at, 250ms);
  // The size reported by the capture has to follow the new mode too, not just the size of the
  // pictures.
  EXPECT_EQ((*capture)->source_width(), 1280u);
  EXPECT_EQ((*capture)->source_height(), 1024u);
  EXPECT_EQ(grid_mismatches(*resized, 100, 100, 320, 240), "");
}

TEST_F(MonitorCaptureDummy, MonitorThatGoesAwayGivesNothingUntilItComesBack) {
  const auto monitors = monitors_by_name();
  ASSERT_TRUE(monitors.contains("DUMMY1"));
  const auto window = windows_->create(1920 + 100, 100, 320, 240);
  auto capture = video::create_monitor_capture(monitors.at("DUMMY1").handle);
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  auto first = (*capture)->acquire(50);
  ASSERT_TRUE(first && *first);
  // Copies the description of the picture with its pixel pointer, not the pixels. The check
  // further down thus reads the buffer that the capture handed out earlier.
  const video::BgraImage last = **first;

  ASSERT_TRUE(xrandr({"--output", "DUMMY1", "--off"}));
  windows_->fill(window, 0, 0, 40, 40, Rgb{5, 5, 5});
  // 600 ms is longer than two restart pauses of 250 ms, so failed attempts are covered as well and
  // must not produce a picture.
  EXPECT_EQ(count_new_frames(**capture, 600ms), 0);
  // The last picture is still intact for the pipeline to encode.
  EXPECT_EQ(grid_mismatches(last, 100, 100, 320, 240), "");

  // The mode has to be added to the output before it can be selected. Its size differs from the
  // earlier 1280 × 1024, so the wait cannot be met by an old picture, and the position 1920x0 puts
  // the window back at (100, 100) on the monitor.
  ASSERT_TRUE(xrandr({"--addmode", "DUMMY1", "1024x768"}));
  ASSERT_TRUE(xrandr({"--output", "DUMMY1", "--mode", "1024x768", "--pos", "1920x0"}));
  // Paints over the square that was drawn while the monitor was off, so that the full grid is
  // there to compare.
  windows_->paint(window, 320, 240);
  const auto back = acquire_until(
      **capture,
      [](const video::BgraImage& f) {
        return f.width == 1024 && f.height == 768 && grid_mismatches(f, 100, 100, 320, 240).empty();
      },
      3s);
  EXPECT_TRUE(back) << "frames did not flow again after the monitor came back";
}

}  // namespace
}  // namespace sorvan::capture_testing
