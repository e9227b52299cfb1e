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

TEST(XServer, XorgDummyGivesTwoRandrMonitorsWithThePrimarySecond) {
  auto server = XServer::start_xorg_dummy_two_monitors();
  ASSERT_TRUE(server) << server.error();
  const auto r = run_command({"xrandr", "--query"}, {"DISPLAY=" + server->display()});
  EXPECT_EQ(r.status, 0);
  const auto first = r.out.find("DUMMY0 connected 1920x1080+0+0");
  const auto second = r.out.find("DUMMY1 connected primary 1280x1024+1920+0");
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
}

}  // namespace
}  // namespace sorvan::testing
