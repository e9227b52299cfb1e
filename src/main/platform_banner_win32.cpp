/*
 * Supplies the Windows wording of the usage text, with a command name ending in .exe.
 */
#include "main/platform_banner.h"

namespace sorvan::app {

std::string_view platform_banner() {
  return "Zero-Copy Windows GPU Capture, Hardware H.264 MFT, WASAPI Process Loopback & WebRTC WHIP";
}

std::string_view command_name() {
  return "SorvanNative.exe";
}

}  // namespace sorvan::app
