#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>

#include "capture/pattern_window_x11.h"
#include "support/x_server.h"

namespace sorvan::capture_testing {

// A private X server as DISPLAY, with the pattern-window painter connected to it.
class XServerTest : public ::testing::Test {
 protected:
  // Xvfb of width × height, the pointer parked in its bottom-right corner, out of the way of the
  // pictures checked.
  void start_xvfb(int width, int height) {
    use(sorvan::testing::XServer::start_xvfb(width, height));
    if (!HasFatalFailure()) windows_->warp_pointer(width - 1, height - 1);
  }

  void use(std::expected<sorvan::testing::XServer, std::string> started) {
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
    setenv("DISPLAY", server_->display().c_str(), 1);
    windows_.emplace(server_->display());
    ASSERT_TRUE(windows_->connected());
  }

  std::optional<sorvan::testing::XServer> server_;
  std::optional<PatternWindows> windows_;
};

}  // namespace sorvan::capture_testing
