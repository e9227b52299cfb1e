/*
 * Runs one complete streaming session from the command line and prints its telemetry as JSON. The
 * options are copied into a stream configuration, the STUN and network settings are checked, and
 * the picture source is chosen; only then does the session start. An error at any of these steps
 * returns as a ModeFailure before anything is streamed.
 */
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "main/modes.h"
#include "main/network_options.h"
#include "sources/capture_sources.h"
#include "session/session.h"
#include "session/stream_telemetry.h"
#include "session/stun_query.h"

namespace sorvan::app {
namespace {

constexpr const char* kDefaultRoom = "selftestnative";

// "--stun HOST[:PORT]", repeatable and unlisted: when given, these servers replace the
// built-in ones, in the order given.
std::expected<std::vector<session::StunServerName>, ModeFailure> stun_overrides(
    const ArgumentList& args) {
  std::vector<session::StunServerName> servers;
  // The first value that does not parse ends the mode; none is skipped. An empty result means the
  // option was not given.
  for (const std::string& text : option_texts(args, "--stun")) {
    auto server = session::parse_stun_server(text);
    if (!server) {
      return std::unexpected(
          ModeFailure{"push-test failed",
                      fmt::format("invalid --stun value \"{}\" (HOST[:PORT] expected)", text)});
    }
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace

ModeResult run_push_test(const ArgumentList& args) {
  session::StreamConfig config;
  // Only a missing value brings in the default room; an empty one is passed on as it is.
  config.room = option_text(args, "--room").value_or(kDefaultRoom);
  config.max_seconds = option_u32(args, "--seconds", 6);
  config.width = option_u32(args, "--width", 1920);
  config.height = option_u32(args, "--height", 1080);
  config.fps = option_u32(args, "--fps", 60);
  config.bitrate = option_u32(args, "--bitrate", 4'000'000);
  config.pid = option_u32(args, "--pid", 0);
  config.audio = !has_flag(args, "--no-audio");
  const bool motion = has_flag(args, "--motion");
  // Left empty when --server is absent.
  config.origin = option_text(args, "--server").value_or("");
  const std::optional<int64_t> window = option_window_handle(args);
  const std::optional<uint64_t> monitor = option_monitor_index(args);
  auto stun = stun_overrides(args);
  if (!stun) return std::unexpected(stun.error());
  auto network = read_network_options(args, process_environment());
  if (!network) return std::unexpected(ModeFailure{"push-test failed", network.error()});
  // The settings are moved out, so network must not be read after these lines.
  config.turn_servers = std::move(network->turn_servers);
  config.relay_only = network->relay_only;
  config.whip_url = std::move(network->whip_url);
  config.whip_token = std::move(network->token);

  // --motion wins over --window, and --window over --monitor. With none of them, monitor 0 is
  // captured.
  if (motion) {
    config.target = media::CaptureTarget::synthetic();
  } else if (window) {
    config.target = media::CaptureTarget::window(*window);
  } else {
    auto handle = sources::monitor_handle_by_index(monitor.value_or(0));
    // Unlike the encoder benchmark, an unknown monitor index ends the run here instead of
    // switching to the synthetic picture.
    if (!handle) return std::unexpected(ModeFailure{"push-test source error", handle.error()});
    config.target = media::CaptureTarget::monitor(*handle);
  }

  // Nothing in this function sets the flag; it is passed because the session takes one, and the
  // length asked for travels in max_seconds.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto telemetry = session::make_shared_telemetry();
  session::SessionServices services = session::default_session_services();
  // Replaces the whole default list, and only when at least one server was given, so the defaults
  // are not cleared by an empty one.
  if (!stun->empty()) services.stun_servers = std::move(*stun);
  auto result = session::run_session(std::move(config), stop, telemetry, std::move(services));
  if (!result) return std::unexpected(ModeFailure{"push-test failed", result.error()});

  const std::string text = session::telemetry_pretty_json(*result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
}

}  // namespace sorvan::app
