#include <string>
#include <utility>

#include "main/modes.h"
#include "ui/desktop_ui.h"
#include "video/h264_encoder.h"
#include "session/session.h"

namespace sorvan::app {
namespace {

// Every session started from the page uses the real services.
ui::SessionResult run_page_session(session::StreamConfig config, ui::StopFlag stop,
                                   session::SharedTelemetryPtr telemetry) {
  return session::run_session(std::move(config), std::move(stop), std::move(telemetry));
}

}  // namespace

std::string run_window_mode() {
  return ui::run_desktop_ui({
      .run_session = run_page_session,
      .probe_encoder_name = video::probe_encoder_name,
  });
}

}  // namespace sorvan::app
