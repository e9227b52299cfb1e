#include <gtest/gtest.h>

#include <cstdlib>

#include "support/x_server.h"
#include "video/x_error_trap_x11.h"

namespace sorvan::video {
namespace {

int toolkit_errors = 0;  // what a toolkit's own handler saw
int count_error(Display*, XErrorEvent*) {
  ++toolkit_errors;
  return 0;
}

TEST(XErrorTrap, RecordsInsideAndPassesOnOutside) {
  auto server = sorvan::testing::XServer::start_xvfb(320, 240);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  XConnection connection(sources::open_display());
  ASSERT_NE(connection.get(), nullptr);
  Display* d = connection.get();
  XSetErrorHandler(count_error);  // as a toolkit would, before any capture starts
  toolkit_errors = 0;

  {
    XErrorTrap outer(connection);
    {
      XErrorTrap inner(connection);
      XFreePixmap(d, 0x1fffff0);  // no such pixmap
      const auto error = inner.sync();
      ASSERT_TRUE(error);
      EXPECT_EQ(error->error_code, BadPixmap);
      EXPECT_EQ(error->request_code, 54);  // X_FreePixmap
      const base::PlatformError e = x_error(d, *error, "XFreePixmap");
      EXPECT_EQ(e.domain, "X11");
      EXPECT_EQ(e.code, BadPixmap);
      EXPECT_NE(e.message.find("XFreePixmap: X error BadPixmap"), std::string::npos) << e.message;
    }
    EXPECT_FALSE(outer.sync()) << "the inner trap took the error";
    XFreePixmap(d, 0x1fffff1);
    EXPECT_TRUE(outer.sync());
  }
  EXPECT_EQ(toolkit_errors, 0);

  // Outside every trap the error goes to the handler that was there before.
  XFreePixmap(d, 0x1fffff2);
  XSync(d, False);
  EXPECT_EQ(toolkit_errors, 1);

  // A trap on another connection does not swallow this one's errors.
  XConnection other(sources::open_display());
  {
    XErrorTrap trap(other);
    XFreePixmap(d, 0x1fffff3);
    XSync(d, False);
    EXPECT_FALSE(trap.sync());
  }
  EXPECT_EQ(toolkit_errors, 2);
}

TEST(XErrorTrap, LostConnectionIsAnErrorWithoutARequest) {
  auto server = sorvan::testing::XServer::start_xvfb(320, 240);
  ASSERT_TRUE(server) << server.error();
  setenv("DISPLAY", server->display().c_str(), 1);
  XConnection connection(sources::open_display());
  ASSERT_NE(connection.get(), nullptr);
  std::optional<sorvan::testing::XServer> gone(std::move(*server));
  gone.reset();
  XSync(connection.get(), False);  // notices the server is gone
  EXPECT_TRUE(connection.lost());
  XErrorTrap trap(connection);
  const auto error = trap.sync();
  ASSERT_TRUE(error);
  const base::PlatformError e = x_error(connection.get(), *error, "sync");
  // No X error came: no code is made up for it.
  EXPECT_EQ(e.code, std::nullopt);
  EXPECT_EQ(e.diagnostic(), "sync: X connection lost (X11)");
}

}  // namespace
}  // namespace sorvan::video
