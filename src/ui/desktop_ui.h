#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ui/ui_controller.h"

namespace sorvan::ui {

// Finds the name of the preferred H.264 encoder once at start-up; needs no device.
using EncoderProbe = std::function<std::string()>;

// The encoder name when the probe's thread fails instead of returning one.
inline constexpr std::string_view kEncoderProbeFallbackName = "Hardware H.264 encoder";

struct DesktopUiParts {
  SessionRunner run_session;
  EncoderProbe probe_encoder_name;
};

// The window mode. On the main thread only. Returns only when the window or the web view
// cannot be created ("Failed to create window: ..." or the platform's web view failure);
// otherwise the process ends with status 0 when the window is closed, without waiting
// for any session.
std::string run_desktop_ui(DesktopUiParts parts);

// Runs the probe on a thread of its own and waits for it.
std::string probe_encoder_name_on_thread(const EncoderProbe& probe);

}  // namespace sorvan::ui
