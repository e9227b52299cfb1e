/*
 * Exercises how the TURN, WHIP and token settings are gathered from the argument list and the
 * environment. A map stands in for the process environment, so results don't depend on the machine
 * running the tests. Both accepted settings and error texts are covered, along with the hiding of
 * credentials in printed arguments.
 */
#include "main/network_options.h"

#include <gtest/gtest.h>

#include <map>

namespace sorvan::app {
namespace {

EnvironmentReader env_of(std::map<std::string, std::string> values) {
  // The map is captured by copy because the returned reader outlives the parameter. An absent name
  // gives nullopt, as an unset variable would, which differs from one set to an empty string.
  return [values](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(NetworkOptions, NoneGiven) {
  const auto o = read_network_options({"--push-test", "--room", "r"}, env_of({}));
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->turn_servers.empty());
  EXPECT_FALSE(o->relay_only);
  EXPECT_TRUE(o->whip_url.empty());
  EXPECT_TRUE(o->token.empty());
}

TEST(NetworkOptions, OptionsWinOverTheEnvironment) {
  const auto env = env_of({{"SORVAN_TURN_URL", "turn:192.0.2.1"},
                           {"SORVAN_TURN_USER", "env-user"},
                           {"SORVAN_TURN_PASS", "env-pass"},
                           {"SORVAN_WHIP_TOKEN", "env-token"}});
  // The flag is accepted here because the environment supplies the TURN server; with an empty
  // environment the same argument is an error, as the error table below shows.
  const auto from_env = read_network_options({"--relay-only"}, env);
  ASSERT_TRUE(from_env) << from_env.error();
  ASSERT_EQ(from_env->turn_servers.size(), 1u);
  EXPECT_EQ(from_env->turn_servers[0].host, "192.0.2.1");
  EXPECT_EQ(from_env->turn_servers[0].username, "env-user");
  EXPECT_EQ(from_env->turn_servers[0].password, "env-pass");
  EXPECT_EQ(from_env->token, "env-token");
  EXPECT_TRUE(from_env->relay_only);

  const auto given =
      read_network_options({"--turn", "turns:192.0.2.2:443", "--turn-user", "u", "--token", "t",
                            "--whip-url", "https://svc.example/live/whip?k=1"},
                           env);
  ASSERT_TRUE(given) << given.error();
  EXPECT_EQ(given->turn_servers[0].host, "192.0.2.2");
  EXPECT_EQ(given->turn_servers[0].transport, whip::TurnTransport::tls);
  EXPECT_EQ(given->turn_servers[0].username, "u");
  // No --turn-pass was given, so the password still comes from the environment while the user name
  // comes from the options: each setting falls back separately, not as a group.
  EXPECT_EQ(given->turn_servers[0].password, "env-pass");
  EXPECT_EQ(given->token, "t");
  EXPECT_EQ(given->whip_url, "https://svc.example/live/whip?k=1");
}

TEST(NetworkOptions, ErrorsNameTheFaultAndNoSecret) {
  const struct {
    ArgumentList args;
    std::string expected;
  } cases[] = {
      {{"--turn", "turn:alice:pw-secret@host", "--turn-user", "a", "--turn-pass", "b"},
       "invalid --turn value"},
      {{"--turn", "turn:host"}, "--turn needs a user name and password"},
      {{"--turn", "turn:host", "--turn-user", "u"}, "--turn needs a user name and password"},
      {{"--relay-only"}, "--relay-only needs a TURN server"},
      {{"--whip-url", "ftp://x"}, "invalid --whip-url value"},
      {{"--token", "pw-secret with space"}, "invalid access token"},
  };
  for (const auto& c : cases) {
    // The empty environment matters: the TURN variables could otherwise fill in the credentials or
    // server whose absence these cases expect to be reported.
    const auto o = read_network_options(c.args, env_of({}));
    ASSERT_FALSE(o) << c.expected;
    EXPECT_NE(o.error().find(c.expected), std::string::npos) << o.error();
    // Two inputs carry pw-secret, one inside the TURN address and one as the token, and an error
    // that echoed the rejected value would fail here.
    EXPECT_EQ(o.error().find("pw-secret"), std::string::npos) << o.error();
  }
}

TEST(NetworkOptions, SecretsHiddenFromMessages) {
  EXPECT_EQ(without_secrets({"--turn-pass", "p", "--token", "t", "--turn-user", "u"}),
            (ArgumentList{"--turn-pass", "[hidden]", "--token", "[hidden]", "--turn-user", "u"}));
}

}  // namespace
}  // namespace sorvan::app
