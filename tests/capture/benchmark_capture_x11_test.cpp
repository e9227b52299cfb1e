// The program's encoder benchmark on a real X server: it captures what is on screen, names the
// backend and counts only the pictures that were new.

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/json.h"
#include "capture/capture_test_support.h"
#include "capture/x_server_test.h"
#include "sources/capture_sources.h"
#include "support/subprocess.h"
#include "support/x_server.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

struct BenchmarkRun {
  int status = -1;
  base::Json report;
};

BenchmarkRun benchmark(const std::string& display, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{SORVAN_NATIVE_EXE, "--benchmark-encode",
                                "--seconds",       "1",
                                "--width",         "320",
                                "--height",        "240",
                                "--fps",           "30"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto result = sorvan::testing::run_command(argv, {"DISPLAY=" + display});
  BenchmarkRun run{result.status, {}};
  run.report = base::Json::parse(result.out, nullptr, false);
  return run;
}

// Repaints one corner of a window in changing colours until stopped.
class Painter {
 public:
  Painter(const std::string& display, XWindowId window)
      : thread_([this, display, window] {
          PatternWindows client(display);
          for (uint8_t i = 0; !stop_; ++i) {
            client.fill(window, 0, 0, 30, 30, Rgb{i, static_cast<uint8_t>(255 - i), 0});
            std::this_thread::sleep_for(40ms);
          }
        }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BenchmarkCapture : public XServerTest {
 protected:
  void SetUp() override {
    start_xvfb(800, 600);
    if (HasFatalFailure()) return;
    window_ = windows_->create(100, 80, 320, 240);
  }
  XWindowId window_ = 0;
};

TEST_F(BenchmarkCapture, StaticMonitorIsCapturedOnceAndEncodedEveryFrame) {
  const auto monitors = sources::list_monitors();
  ASSERT_FALSE(monitors.empty());
  const BenchmarkRun run = benchmark(server_->display(), {"--monitor", "0"});
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(run.report.is_object());
  EXPECT_EQ(run.report["capture_backend"], "XSHM");
  EXPECT_EQ(run.report["capture_mode"],
            fmt::format("xshm_monitor(hmonitor=0x{:x}, 800x600)", monitors.front().handle));
  EXPECT_EQ(run.report["frames_submitted"], 30);
  EXPECT_EQ(run.report["wgc_live_frames_acquired"], 1) << "a static screen gave new pictures";
}

TEST_F(BenchmarkCapture, ChangingMonitorCountsItsNewPictures) {
  const Painter painter(server_->display(), window_);
  const BenchmarkRun run = benchmark(server_->display(), {"--monitor", "0"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.report["capture_backend"], "XSHM");
  EXPECT_GE(run.report["wgc_live_frames_acquired"].get<int>(), 8);
  EXPECT_LE(run.report["wgc_live_frames_acquired"].get<int>(), 31);
}

TEST_F(BenchmarkCapture, WindowIsCapturedThroughComposite) {
  const Painter painter(server_->display(), window_);
  const BenchmarkRun run =
      benchmark(server_->display(), {"--window", fmt::format("0x{:x}", window_)});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.report["capture_backend"], "XCOMPOSITE");
  EXPECT_EQ(run.report["capture_mode"],
            fmt::format("xcomposite_window(hwnd=0x{:x}, 320x240)", window_));
  EXPECT_GE(run.report["wgc_live_frames_acquired"].get<int>(), 8);
}

TEST_F(BenchmarkCapture, ClosedWindowIsAFailureReport) {
  windows_->destroy(window_);
  const auto result =
      sorvan::testing::run_command({SORVAN_NATIVE_EXE, "--benchmark-encode", "--seconds", "1",
                                    "--window", std::to_string(window_)},
                                   {"DISPLAY=" + server_->display()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace sorvan::capture_testing
