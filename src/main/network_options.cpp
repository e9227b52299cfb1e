/*
 * Gathers the relay, endpoint and token settings of a session from the command line and the
 * environment, and checks them before anything connects. The environment is reached through a
 * passed-in reader, so a caller can supply its own. The first invalid setting ends the reading
 * with a message, and a result is handed out only when all checks passed. A companion function
 * masks secret values for messages.
 */
#include "main/network_options.h"

#include <fmt/format.h>

#include <cstdlib>

#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace sorvan::app {
namespace {

// An option on the command line wins even when its value is empty; an empty environment variable
// counts as unset.
std::optional<std::string> option_or_env(const ArgumentList& args, std::string_view option,
                                         const char* variable, const EnvironmentReader& env) {
  if (auto value = option_text(args, option)) return value;
  auto value = env(variable);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

EnvironmentReader process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied at once, because the buffer getenv points to may change when the environment does.
    return std::string(value);
  };
}

std::expected<NetworkOptions, std::string> read_network_options(const ArgumentList& args,
                                                                const EnvironmentReader& env) {
  NetworkOptions out;
  out.relay_only = has_flag(args, "--relay-only");
  if (auto url = option_or_env(args, "--turn", "SORVAN_TURN_URL", env)) {
    auto server = whip::parse_turn_url(*url);
    // The text itself is not repeated: a user may have put credentials into it.
    if (!server) return std::unexpected(fmt::format("invalid --turn value: {}", server.error()));
    // The user name and password are looked up only when a TURN URL is present; on their own they
    // have no effect. The two may come from different places, one from an option and the other
    // from the environment.
    auto user = option_or_env(args, "--turn-user", "SORVAN_TURN_USER", env);
    auto pass = option_or_env(args, "--turn-pass", "SORVAN_TURN_PASS", env);
    if (!user || !pass) {
      return std::unexpected(
          std::string("--turn needs a user name and password: --turn-user and --turn-pass, or "
                      "SORVAN_TURN_USER and SORVAN_TURN_PASS"));
    }
    server->username = std::move(*user);
    server->password = std::move(*pass);
    out.turn_servers.push_back(std::move(*server));
  }
  // Checked after the TURN block, since a server from the environment satisfies --relay-only as
  // well.
  if (out.relay_only && out.turn_servers.empty()) {
    return std::unexpected(std::string("--relay-only needs a TURN server (--turn)"));
  }
  if (auto url = option_text(args, "--whip-url")) {
    // Parsed only to validate it; the text is stored as the user gave it.
    if (auto parsed = whip::parse_url(*url); !parsed) {
      return std::unexpected(fmt::format("invalid --whip-url value: {}", parsed.error()));
    }
    out.whip_url = std::move(*url);
  }
  if (auto token = option_or_env(args, "--token", "SORVAN_WHIP_TOKEN", env)) {
    // The header is built only to test the token and is then dropped; the bare token is kept.
    if (auto header = whip::bearer_header(*token); !header) {
      return std::unexpected(fmt::format("invalid access token: {}", header.error()));
    }
    out.token = std::move(*token);
  }
  return out;
}

ArgumentList without_secrets(const ArgumentList& args) {
  ArgumentList out = args;
  // Works on a copy and keeps the option names: "--token abc" becomes "--token [hidden]". An
  // option at the very end has no value to replace.
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] == "--turn-pass" || out[i] == "--token") out[i + 1] = "[hidden]";
  }
  return out;
}

}  // namespace sorvan::app
