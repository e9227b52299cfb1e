#pragma once

// The options that take a session beyond the built-in service: TURN relays, a full WHIP
// endpoint URL and an access token. Secrets may come from the environment instead, so that
// they stay out of the process list.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/options.h"
#include "whip/turn_server.h"

namespace sorvan::app {

struct NetworkOptions {
  std::vector<whip::TurnServer> turn_servers;
  bool relay_only = false;
  std::string whip_url;
  std::string token;
};

// Reads an environment variable; nullopt when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader process_environment();

// --turn URI (or SORVAN_TURN_URL) with --turn-user/--turn-pass (or SORVAN_TURN_USER and
// SORVAN_TURN_PASS), --relay-only, --whip-url URL, --token (or SORVAN_WHIP_TOKEN). Options win
// over the environment. Errors never repeat a password or a token.
std::expected<NetworkOptions, std::string> read_network_options(const ArgumentList& args,
                                                                const EnvironmentReader& env);

// The arguments with the values of the secret-bearing options replaced, for messages.
ArgumentList without_secrets(const ArgumentList& args);

}  // namespace sorvan::app
