#include <gtest/gtest.h>

#include "support/x_server.h"

namespace sorvan::testing {
namespace {

TEST(XServer, StartsOnAFreeDisplay) {
  auto a = XServer::start_xvfb(640, 480);
  ASSERT_TRUE(a) << a.error();
  auto b = XServer::start_xvfb(640, 480);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->display(), b->display());
  const auto r = run_command({"xdpyinfo", "-display", a->display()});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("640x480"), std::string::npos);
}

}  // namespace
}  // namespace sorvan::testing
