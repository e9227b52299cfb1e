/*
 * Captures single X11 windows on a private Xvfb server and compares the pictures with the grid
 * painted into them. Most tests create a window, open a capture on it, paint it again and wait for
 * the full grid; only then do they change something and check which pictures follow. Counting new
 * frames matters as much as their content, since a capture should stay quiet while nothing
 * changes. The last test goes without the shared fixture because it has to take its own server
 * away in the middle.
 */
#include <gtest/gtest.h>

#include <X11/X.h>
#include <fmt/core.h>

#include <cstdlib>
#include <vector>

#include "capture/capture_test_support.h"
#include "capture/x_server_test.h"
#include "sources/capture_sources.h"
#include "support/x_server.h"
#include "video/capture_backend.h"
#include "video/capture_choice.h"
#include "video/capture_x11.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

class WindowCaptureXvfb : public XServerTest {
 protected:
  void SetUp() override { start_xvfb(800, 600); }

  // Reports the error and returns null on failure, so each test asserts on the pointer before
  // using it.
  std::unique_ptr<video::CaptureBackend> open(XWindowId window) {
    auto capture = video::create_window_capture(static_cast<int64_t>(window));
    EXPECT_TRUE(capture) << capture.error().diagnostic();
    return capture ? std::move(*capture) : nullptr;
  }
};

TEST_F(WindowCaptureXvfb, ShowsTheWholeWindowEvenWhereAnotherCoversIt) {
  const auto window = windows_->create(100, 80, 320, 240);
  // Created later and so stacked on top: it hides x 100 to 299 and y 80 to 249 of the window, and
  // reading the screen there would give blue instead of the grid.
  const auto cover = windows_->create(0, 0, 300, 250);
  windows_->fill(cover, 0, 0, 300, 250, Rgb{0, 0, 255});
  auto capture = open(window);
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->backend_name(), "XCOMPOSITE");
  EXPECT_EQ(capture->source_width(), 320u);
  EXPECT_EQ(capture->source_height(), 240u);
  // Redirection hands the window a pixmap of its own, which starts without content.
  windows_->paint(window, 320, 240);
  const auto frame = acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s);
  ASSERT_TRUE(frame) << "the window's own picture never came";
  EXPECT_EQ(frame->width, 320u);
  EXPECT_EQ(frame->height, 240u);
}

TEST_F(WindowCaptureXvfb, MovingKeepsThePictureAndResizingIsFollowed) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open(window);
  ASSERT_TRUE(capture);
  windows_->paint(window, 320, 240);
  ASSERT_TRUE(acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s));
  // Nothing has changed since the grid was seen, so a capture that repeats its picture is caught
  // here, before the move is judged.
  EXPECT_EQ(count_new_frames(*capture, 200ms), 0);
  // The server may report the moved window as damaged once; its picture stays the same.
  windows_->move(window, 300, 200);
  EXPECT_LE(count_new_frames(*capture, 300ms), 1);
  // Paints part of the first cell in the colour it already has. That counts as new drawing and
  // brings a frame, yet the expected grid stays the same.
  windows_->fill(window, 0, 0, 10, 10, cell_colour(0, 0));
  const auto moved = acquire_until(
      *capture, [](const video::BgraImage&) { return true; }, 1s);
  ASSERT_TRUE(moved);
  EXPECT_EQ(grid_mismatches(*moved, 0, 0, 320, 240), "");

  windows_->resize(window, 480, 200);
  const auto resized = acquire_until(
      *capture,
      [](const video::BgraImage& f) {
        // The size is compared first, so the grid check never reads outside a picture that still
        // has the old size.
        return f.width == 480 && f.height == 200 && grid_mismatches(f, 0, 0, 480, 200).empty();
      },
      2s);
  ASSERT_TRUE(resized) << "no picture of the new size";
  EXPECT_EQ(capture->source_width(), 480u);
  EXPECT_EQ(capture->source_height(), 200u);

  // The first change made the window wider and lower, this one makes it narrower and higher, so
  // both directions are covered on both axes.
  windows_->resize(window, 200, 300);
  EXPECT_TRUE(acquire_until(
      *capture,
      [](const video::BgraImage& f) {
        return f.width == 200 && f.height == 300 && grid_mismatches(f, 0, 0, 200, 300).empty();
      },
      2s))
      << "a smaller size was not followed";
}

TEST_F(WindowCaptureXvfb, UnmappedOrClosedWindowKeepsItsLastPicture) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open(window);
  ASSERT_TRUE(capture);
  windows_->paint(window, 320, 240);
  const auto last = acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s);
  ASSERT_TRUE(last);

  windows_->unmap(window);
  // Paints over the place where the window was; a capture that fell back to reading the screen
  // would now pick up grey.
  windows_->fill_root(0, 0, 800, 600, Rgb{90, 90, 90});
  EXPECT_EQ(count_new_frames(*capture, 300ms), 0);
  // The frame was taken before the unmapping and is read after further acquire calls, so those
  // must not have overwritten it.
  EXPECT_EQ(grid_mismatches(*last, 0, 0, 320, 240), "") << "the kept picture changed";

  windows_->map(window);
  // A solid colour that the check can tell from the old grid, so that the kept picture can't pass
  // for a new one.
  windows_->fill(window, 0, 0, 320, 240, Rgb{250, 0, 0});
  const auto again = acquire_until(
      *capture,
      [](const video::BgraImage& f) {
        return same(pixel_at(f, 160, 120), Rgb{250, 0, 0});
      },
      2s);
  ASSERT_TRUE(again) << "no pictures after the window was mapped again";

  windows_->destroy(window);
  EXPECT_EQ(count_new_frames(*capture, 300ms), 0);
  EXPECT_TRUE(same(pixel_at(*again, 160, 120), Rgb{250, 0, 0})) << "the kept picture changed";
  // The size last known is still reported although the window no longer exists.
  EXPECT_EQ(capture->source_width(), 320u);
}

TEST_F(WindowCaptureXvfb, PointerIsDrawnOnlyWhileOverTheWindow) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto capture = open(window);
  ASSERT_TRUE(capture);
  windows_->paint(window, 320, 240);
  ASSERT_TRUE(acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s));

  // A cell is 320 / 4 = 80 wide and 240 / 4 = 60 high, so its centre is (40, 30) in the window and
  // (140, 110) on the screen.
  windows_->warp_pointer(100 + 40, 80 + 30);  // the first cell's centre
  const auto with = acquire_until(
      *capture, [](const video::BgraImage&) { return true; }, 1s);
  ASSERT_TRUE(with) << "moving the pointer over the window gave no new picture";
  // Counts differing pixels in a 30 × 30 box around the pointer's position. The box lies wholly
  // inside the first cell, so a difference can only come from the pointer; the low limit leaves
  // its shape open.
  int changed = 0;
  for (uint32_t y = 15; y < 45; ++y) {
    for (uint32_t x = 25; x < 55; ++x) changed += !same(pixel_at(*with, x, y), cell_colour(0, 0));
  }
  EXPECT_GT(changed, 10);

  // The window ends before x 420 and y 320, so this point is on the screen but well off the
  // window. Leaving must bring a picture as well, one without the pointer.
  windows_->warp_pointer(700, 550);
  const auto without = acquire_until(
      *capture, [](const video::BgraImage&) { return true; }, 1s);
  ASSERT_TRUE(without);
  EXPECT_EQ(grid_mismatches(*without, 0, 0, 320, 240), "");
  // The same box again, now pixel by pixel: nothing of the pointer may remain.
  for (uint32_t y = 15; y < 45; ++y) {
    for (uint32_t x = 25; x < 55; ++x)
      ASSERT_TRUE(same(pixel_at(*without, x, y), cell_colour(0, 0)));
  }
  // Moving elsewhere off the window changes nothing in its picture.
  windows_->warp_pointer(600, 500);
  EXPECT_EQ(count_new_frames(*capture, 200ms), 0);
}

// Unlike the other tests, nothing is painted after opening, and a single acquire call must deliver
// the grid that was already on screen. The second window is the one captured, clear of the first.
TEST_F(WindowCaptureXvfb, FirstPictureIsTheWindowAsShownWithoutARepaint) {
  windows_->create(100, 80, 320, 240);
  const auto window = windows_->create(450, 300, 320, 240);
  auto capture = open(window);
  ASSERT_TRUE(capture);
  auto first = capture->acquire(50);
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ(grid_mismatches(**first, 0, 0, 320, 240), "");
}

TEST_F(WindowCaptureXvfb, WindowNotMappedAtTheStartShowsOnceMapped) {
  const auto window = windows_->create(100, 80, 320, 240);
  windows_->unmap(window);
  auto capture = open(window);
  ASSERT_TRUE(capture);
  // Two layers: the call itself succeeds, and the empty optional inside says that there is no
  // picture yet. An unmapped window is no error.
  auto nothing = capture->acquire(50);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  windows_->map(window);
  windows_->paint(window, 320, 240);
  EXPECT_TRUE(acquire_until(
      *capture,
      [](const video::BgraImage& f) { return grid_mismatches(f, 0, 0, 320, 240).empty(); }, 2s));
}

TEST_F(WindowCaptureXvfb, WindowsThatDoNotExistAreErrorsNotCrashes) {
  const auto window = windows_->create(100, 80, 320, 240);
  windows_->destroy(window);
  // A window already closed, zero, a negative number, a value above the range of X resource ids,
  // and one wider than 32 bits. Cut to 32 bits the last would become 0x56700000, so it must be
  // refused before any narrowing.
  const std::vector<int64_t> handles{static_cast<int64_t>(window), 0, -5, 0x7fffffff,
                                     int64_t{0x1234567} << 20};
  for (const int64_t handle : handles) {
    auto capture = video::create_window_capture(handle);
    ASSERT_FALSE(capture) << handle;
    const base::PlatformError& e = capture.error();
    EXPECT_TRUE(e.message.starts_with("window not found")) << e.message;
    EXPECT_EQ(e.domain, "X11");
    // Only the closed window's id has the form of a real one, so it alone reaches the server and
    // comes back with an error code.
    if (handle == static_cast<int64_t>(window)) {
      // The server's own answer, with its code.
      EXPECT_EQ(e.code, BadWindow);
      EXPECT_TRUE(e.diagnostic().ends_with(fmt::format("(X11 {})", BadWindow))) << e.diagnostic();
    } else {
      // Never sent to the server: no X error, so no code either.
      EXPECT_EQ(e.code, std::nullopt) << handle;
      EXPECT_EQ(e.diagnostic(), "window not found (X11)");
    }
  }
}

TEST_F(WindowCaptureXvfb, ChoiceNamesTheBackendAndSize) {
  const auto window = windows_->create(100, 80, 320, 240);
  auto choice =
      video::open_capture_for_target(media::CaptureTarget::window(static_cast<int64_t>(window)));
  ASSERT_TRUE(choice) << choice.error().diagnostic();
  EXPECT_EQ(choice->backend, "XCOMPOSITE");
  char expected[64];
  // Rebuilds the description with the same id in hexadecimal; the window id is an unsigned long,
  // hence %lx.
  std::snprintf(expected, sizeof expected, "xcomposite_window(hwnd=0x%lx, 320x240)", window);
  EXPECT_EQ(choice->mode, expected);
}

}  // namespace
}  // namespace sorvan::capture_testing

namespace sorvan::capture_testing {
namespace {

TEST(CaptureServerGone, CapturesSurviveTheServerGoingAway) {
  auto server = sorvan::testing::XServer::start_xvfb(640, 480);
  ASSERT_TRUE(server) << server.error();
  // Listing monitors and opening captures take no display name, so the environment has to point at
  // this server before they are called.
  setenv("DISPLAY", server->display().c_str(), 1);
  // Optional, so that this client can be closed before the server goes. By default Xlib ends the
  // whole process when a connection breaks, and that would hide how the captures behave.
  std::optional<PatternWindows> windows(std::in_place, server->display());
  const auto window = windows->create(10, 10, 200, 200);
  const auto monitors = sources::list_monitors();
  ASSERT_FALSE(monitors.empty());
  auto monitor = video::create_monitor_capture(monitors.front().handle);
  auto win = video::create_window_capture(static_cast<int64_t>(window));
  ASSERT_TRUE(monitor && win);
  // An error and a missing picture both become an empty optional here, so the assertion holds only
  // if a real picture came while the server was still up.
  ASSERT_TRUE((*monitor)->acquire(50).value_or(std::nullopt));

  windows.reset();
  // Moved into an optional so that the server can be ended at a chosen point and not at the end of
  // the scope.
  std::optional<sorvan::testing::XServer> gone(std::move(*server));
  gone.reset();  // stops Xvfb under the captures' feet
  // Repeated because the first call may be the one that notices the loss, while later ones start
  // on a connection already broken. Both an error and an empty result are accepted, but no
  // picture.
  for (int i = 0; i < 5; ++i) {
    auto a = (*monitor)->acquire(10);
    auto b = (*win)->acquire(10);
    EXPECT_FALSE(a && *a);
    EXPECT_FALSE(b && *b);
  }
  // Releasing the captures belongs to the test too, since their cleanup runs with the server
  // already gone.
  monitor->reset();
  win->reset();
  SUCCEED() << "still running";
}

}  // namespace
}  // namespace sorvan::capture_testing
