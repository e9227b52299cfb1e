// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <cstdlib>
#include <optional>

#include "sources/capture_sources.h"
#include "sources/x_display_x11.h"
#include "support/x_server.h"

namespace sorvan::sources {
namespace {

TEST(XDisplay, ServerGoingAwayMidEnumerationDoesNotEndTheProcess) {
  auto started = sorvan::testing::XServer::start_xvfb(640, 480);
  ASSERT_TRUE(started) << started.error();
  std::optional<sorvan::testing::XServer> server(std::move(*started));
  setenv("DISPLAY", server->display().c_str(), 1);
  const DisplayPtr display = open_display();
  ASSERT_TRUE(display);
  const Window root = DefaultRootWindow(display.get());
  EXPECT_FALSE(read_property(display.get(), 0x7fffff, XA_WM_NAME));  // no such window: an X error

  server.reset();
  EXPECT_FALSE(read_property(display.get(), root, XA_RESOURCE_MANAGER));
  EXPECT_FALSE(read_property(display.get(), root, XA_WM_NAME));
  EXPECT_TRUE(list_windows().empty());
}

}  // namespace
}  // namespace sorvan::sources
