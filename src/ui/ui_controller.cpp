/*
 * Turns events from the window's loop into page scripts, clipboard copies and streaming sessions.
 * The loop calls handle_event, which passes page text through parse_ipc_command to the matching
 * action. A valid start request launches two detached threads, one running the session and one
 * forwarding its telemetry; both reach the page by posting RunScript events, which come back
 * through handle_event. The two threads share a stop flag, a done flag and the telemetry record,
 * while the slot keeps the stop flag that a later start, stop or close sets.
 */
#include "ui/ui_controller.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/thread_setup.h"
#include "ui/page_scripts.h"
#include "whip/built_in_settings.h"
#include "whip/turn_server.h"
#include "whip/whip_http.h"
#include "whip/whip_url.h"

namespace sorvan::ui {
namespace {

std::string telemetry_script(const session::StreamTelemetry& record) {
  return compose_page_script(PageCallback::telemetry, session::telemetry_compact_json(record));
}

// Posts the shared record every period until the session is told to stop or has ended. It
// checks the done flag under the record's lock, where the worker sets it, so a periodic record
// never lands after the session's final one.
void forward_telemetry(EventProxy proxy, StopFlag stop, StopFlag done,
                       session::SharedTelemetryPtr shared) {
  if (done->load()) return;
  while (!stop->load()) {
    // Sleeping first means the first record goes out one period after the start. A stop set during
    // the sleep is noticed only afterwards, up to 800 ms later, and one more record may still be
    // posted because only `done` is checked before the post.
    std::this_thread::sleep_for(kTelemetryForwardPeriod);
    if (done->load()) return;
    const bool ended = shared->read([&](const session::StreamTelemetry& record) {
      if (done->load()) return true;
      proxy->post(RunScript{telemetry_script(record)});
      return false;
    });
    if (ended || done->load()) return;
  }
}

void run_session_worker(SessionRunner run_session, session::StreamConfig config, EventProxy proxy,
                        StopFlag stop, StopFlag done, session::SharedTelemetryPtr shared,
                        std::shared_ptr<CurrentSessionSlot> slot) {
  SessionResult result = run_session(std::move(config), stop, shared);
  // This must come before the final post: once the update returns, a periodic record is either
  // already in the queue, ahead of the final one, or is not sent at all.
  shared->update([&](session::StreamTelemetry&) { done->store(true); });
  // Does nothing when stop_current has already emptied the slot or a newer session has put its own
  // flag there.
  slot->release(stop);
  session::StreamTelemetry final_record;
  if (result) {
    final_record = std::move(*result);
  } else {
    // A failed runner returns only a text, so the last shared progress is kept and just the state
    // and the error are replaced.
    final_record = shared->snapshot();
    final_record.state = "error";
    final_record.last_error = std::move(result.error());
  }
  proxy->post(RunScript{telemetry_script(final_record)});
}

// `name` as ThreadSetup takes it: empty keeps the name the thread inherits.
template <typename F>
void start_detached(std::string name, F&& body) {
  // The catch covers only a failure to start the thread. An exception that escapes `body` is
  // thrown on the new thread and ends the process through std::terminate.
  try {
    std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
      const base::ThreadSetup thread_setup(name);
      body();
    }).detach();
  } catch (const std::system_error& e) {
    fmt::print(stderr, "failed to start a UI worker thread: {}\n", e.what());
    std::abort();
  }
}

}  // namespace

session::StreamConfig stream_config_for(const ipc::Start& start) {
  session::StreamConfig config;
  // Only the exact text "window" selects a window; every other mode treats the handle as a
  // monitor.
  config.target = start.mode == "window" ? media::CaptureTarget::window(start.handle)
                                         : media::CaptureTarget::monitor(start.handle);
  config.room = start.room;
  config.origin = std::string(whip::kServiceOrigin);
  config.max_seconds = std::nullopt;
  config.width = 1920;
  config.height = 1080;
  config.fps = 60;
  // A request for 500'000 becomes 2'000'000 and one for 20'000'000 becomes 15'000'000.
  config.bitrate = std::clamp(start.bitrate, kPageMinBitrate, kPageMaxBitrate);
  config.pid = start.pid;
  config.audio = start.audio;
  return config;
}

// An empty text means the setting was not given and leaves the config alone. The checks stop at
// the first fault, when earlier settings may already be in `config`, so a caller must discard the
// config on error, as start_session does.
std::expected<void, std::string> apply_advanced_settings(const ipc::Start& start,
                                                         session::StreamConfig& config) {
  if (!start.turn.empty()) {
    auto server = whip::parse_turn_url(start.turn);
    if (!server) return std::unexpected(fmt::format("invalid TURN server: {}", server.error()));
    if (start.turn_user.empty() || start.turn_pass.empty()) {
      return std::unexpected(std::string("the TURN server needs a user name and password"));
    }
    server->username = start.turn_user;
    server->password = start.turn_pass;
    config.turn_servers.push_back(std::move(*server));
  }
  // Runs after the TURN step so that a server given in the same request counts.
  if (start.relay_only && config.turn_servers.empty()) {
    return std::unexpected(std::string("relayed candidates only need a TURN server"));
  }
  config.relay_only = start.relay_only;
  if (!start.whip_url.empty()) {
    // Parsing serves only as a check: the config receives the text as the page sent it. The token
    // below is handled the same way, stored without the header built from it.
    if (auto parsed = whip::parse_url(start.whip_url); !parsed) {
      return std::unexpected(fmt::format("invalid WHIP URL: {}", parsed.error()));
    }
    config.whip_url = start.whip_url;
  }
  if (!start.token.empty()) {
    if (auto header = whip::bearer_header(start.token); !header) {
      return std::unexpected(fmt::format("invalid access token: {}", header.error()));
    }
    config.whip_token = start.token;
  }
  return {};
}

UiController::UiController(ControllerParts parts) : parts_(std::move(parts)) {}

// The visitor returns nothing, so the answer travels through `next`, which only a close request
// changes. The last branch has no type test: a new LoopEvent alternative would land there and
// compile only if it had a suitable `text` member.
LoopStep UiController::handle_event(const LoopEvent& event) {
  LoopStep next = LoopStep::wait;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CloseRequested>) {
          // The process ends right after the loop; the session is not waited for.
          parts_.slot->stop_current();
          next = LoopStep::exit;
        } else if constexpr (std::is_same_v<E, RunScript>) {
          parts_.host->run_script(e.script);
        } else {
          handle_page_message(e.text);
        }
      },
      event);
  return next;
}

// Text that does not parse as a command is dropped without an answer to the page. The final branch
// stops the current session for every command type not named above it, so a new command needs its
// own branch. Sources are listed on the calling thread, which delays further events until the
// listing returns.
void UiController::handle_page_message(std::string_view text) {
  std::optional<IpcCommand> command = parse_ipc_command(text);
  if (!command) return;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ipc::Init>) {
          const sources::CaptureSources found = parts_.list_sources();
          parts_.host->run_script(compose_page_script(
              PageCallback::init, init_payload_json(parts_.encoder_name, found)));
        } else if constexpr (std::is_same_v<C, ipc::RefreshSources>) {
          const sources::CaptureSources found = parts_.list_sources();
          parts_.host->run_script(
              compose_page_script(PageCallback::sources, sources_payload_json(found)));
        } else if constexpr (std::is_same_v<C, ipc::CopyText>) {
          parts_.host->copy_text(c.text);
        } else if constexpr (std::is_same_v<C, ipc::Start>) {
          start_session(c);
        } else {
          parts_.slot->stop_current();
        }
      },
      *command);
}

void UiController::start_session(const ipc::Start& start) {
  // Has to precede the store below, which overwrites the old flag without setting it. It also
  // precedes the settings check, so a rejected start still ends the running session.
  parts_.slot->stop_current();  // the running session winds down on its own
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Stored before the worker exists; otherwise a session that ended at once could call release too
  // early and leave its dead flag in the slot.
  parts_.slot->store(stop);
  session::StreamConfig config = stream_config_for(start);
  if (auto applied = apply_advanced_settings(start, config); !applied) {
    // No session starts: the page learns why from one error record.
    parts_.slot->release(stop);
    session::StreamTelemetry record = session::initial_telemetry();
    record.state = "error";
    record.room = start.room;
    record.last_error = applied.error();
    parts_.proxy->post(RunScript{telemetry_script(record)});
    return;
  }
  session::SharedTelemetryPtr shared = session::make_shared_telemetry();
  auto done = std::make_shared<std::atomic<bool>>(false);

  // Both threads capture copies and shared pointers, never `this`, so they can outlive this call
  // and the controller.
  start_detached({}, [proxy = parts_.proxy, stop, done, shared] {
    forward_telemetry(proxy, stop, done, shared);
  });
  start_detached(
      "session", [run = parts_.run_session, config = std::move(config), proxy = parts_.proxy, stop,
                  done, shared, slot = parts_.slot]() mutable {
        run_session_worker(std::move(run), std::move(config), proxy, stop, done, shared, slot);
      });
}

}  // namespace sorvan::ui
