/*
 * Supplies the Linux wording of the usage text: its technology banner and command name.
 */
#include "main/platform_banner.h"

namespace sorvan::app {

std::string_view platform_banner() {
  return "Zero-Copy X11 Shared-Memory Capture, libavcodec H.264, PulseAudio Loopback & WebRTC WHIP";
}

std::string_view command_name() {
  return "SorvanNative";
}

}  // namespace sorvan::app
