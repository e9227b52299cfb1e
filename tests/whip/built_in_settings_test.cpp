/*
 * Checks the built-in constants themselves, without opening a connection.
 */
#include <gtest/gtest.h>

#include "whip/built_in_settings.h"

namespace sorvan::whip {
namespace {

TEST(BuiltInSettings, OriginIsHttpsSchemeAndHostOnly) {
  ASSERT_TRUE(kServiceOrigin.starts_with("https://"));
  const auto host = kServiceOrigin.substr(8);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host.find('/'), std::string_view::npos);
}

TEST(BuiltInSettings, StunServersOnUdp3478AndPublicDiscoveryTargets) {
  for (const auto& s : kStunServers) {
    EXPECT_FALSE(s.host.empty());
    EXPECT_EQ(s.port, 3478);
  }
  EXPECT_EQ(kDiscoveryTargets[0].port, 53);
  EXPECT_EQ(kDiscoveryTargets[1].port, 53);
  EXPECT_EQ(kDiscoveryTargets[2].port, 80);
  for (const auto& t : kDiscoveryTargets) {
    EXPECT_NE(t.address[0], 0);
    EXPECT_NE(t.address[0], 127);
    EXPECT_NE(t.address[0], 10);
  }
}

}  // namespace
}  // namespace sorvan::whip
