#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "session/stream_config.h"
#include "session/stream_telemetry.h"
#include "sources/capture_sources.h"
#include "ui/ipc_command.h"
#include "ui/session_slot.h"
#include "ui/ui_event.h"

namespace sorvan::ui {

using SessionResult = std::expected<session::StreamTelemetry, std::string>;
// The streaming session's one entry: runs until the stop flag is set or the session fails,
// writing its progress into the shared record.
using SessionRunner =
    std::function<SessionResult(session::StreamConfig, StopFlag, session::SharedTelemetryPtr)>;
using SourceLister = std::function<sources::CaptureSources()>;

inline constexpr std::chrono::milliseconds kTelemetryForwardPeriod{800};
inline constexpr uint32_t kPageMinBitrate = 2'000'000;
inline constexpr uint32_t kPageMaxBitrate = 15'000'000;

// What the controller asks of the window. Called on the UI thread only; outcomes are ignored.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void run_script(const std::string& script) = 0;
  virtual void copy_text(const std::string& text) = 0;
};

struct ControllerParts {
  EventProxy proxy;
  PageHost* host = nullptr;  // outlives the controller
  std::string encoder_name;
  std::shared_ptr<CurrentSessionSlot> slot;
  SessionRunner run_session;
  SourceLister list_sources = sources::list_capture_sources;
};

// Whatever the page asked for, the host streams 1920 x 1080 at 60 fps into its own origin.
session::StreamConfig stream_config_for(const ipc::Start& start);
// Adds the page's "advanced" settings (TURN server, relay only, endpoint URL, token) to the
// config; an error names the faulty setting and repeats no secret.
std::expected<void, std::string> apply_advanced_settings(const ipc::Start& start,
                                                         session::StreamConfig& config);

// The event handler of the window's loop. Never waits for a session: starting and stopping
// only flip flags and start threads.
class UiController {
 public:
  explicit UiController(ControllerParts parts);

  LoopStep handle_event(const LoopEvent& event);

 private:
  void handle_page_message(std::string_view text);
  void start_session(const ipc::Start& start);

  ControllerParts parts_;
};

}  // namespace sorvan::ui
