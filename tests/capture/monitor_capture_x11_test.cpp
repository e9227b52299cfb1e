#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture_test_support.h"
#include "sources/capture_sources.h"
#include "support/x_server.h"
#include "video/capture_backend.h"

namespace sorvan::capture_testing {
namespace {

using namespace std::chrono_literals;

int64_t first_monitor() {
  const auto monitors = sources::list_monitors();
  return monitors.empty() ? 0 : monitors.front().hmonitor;
}

class MonitorCaptureXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = sorvan::testing::XServer::start_xvfb(800, 600);
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    setenv("DISPLAY", server_->display().c_str(), 1);
    windows_.emplace(server_->display());
    ASSERT_TRUE(windows_->connected());
  }
  std::optional<sorvan::testing::XServer> server_;
  std::optional<PatternWindows> windows_;
};

TEST_F(MonitorCaptureXvfb, FirstPictureShowsTheWindowWhereItIs) {
  windows_->create(100, 80, 320, 240);
  auto capture = video::create_monitor_capture(first_monitor());
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  EXPECT_EQ((*capture)->backend_name(), "XSHM");
  EXPECT_EQ((*capture)->source_width(), 800u);
  EXPECT_EQ((*capture)->source_height(), 600u);
  auto frame = (*capture)->acquire(50);
  ASSERT_TRUE(frame) << frame.error().diagnostic();
  ASSERT_TRUE(*frame);
  EXPECT_EQ((*frame)->width, 800u);
  EXPECT_EQ((*frame)->height, 600u);
  EXPECT_EQ(grid_mismatches(**frame, 100, 80, 320, 240), "");
}

}  // namespace
}  // namespace sorvan::capture_testing
