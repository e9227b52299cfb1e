#include <string>

#include "main/modes.h"
#include "ui/desktop_ui.h"
#include "video/h264_encoder.h"

namespace sorvan::app {
namespace {

// The streaming session is not linked into the window yet; every start ends in this error,
// which the page shows as a failed session.
ui::SessionResult session_not_built(whip::StreamConfig, ui::StopFlag, whip::SharedTelemetryPtr) {
  return std::unexpected(std::string("streaming is not built yet"));
}

}  // namespace

std::string run_window_mode() {
  return ui::run_desktop_ui({
      .run_session = session_not_built,
      .probe_encoder_name = video::probe_encoder_name,
  });
}

}  // namespace sorvan::app
