/*
 * Builds the help text in one string and writes it to standard output, combining the shared
 * program name with the platform's banner and command name.
 */
#include "main/usage.h"

#include <fmt/core.h>

#include <cstdio>

#include "main/platform_banner.h"

namespace sorvan::app {

std::string usage_text() {
  const auto exe = command_name();
  std::string text;
  text += fmt::format("{} - {}\n", kExecutableName, platform_banner());
  text += "Usage:\n";
  text += fmt::format("  {}                        (Launch native desktop UI)\n", exe);
  text += fmt::format("  {} --list-sources\n", exe);
  // The numbers in brackets repeat the fallbacks in the mode functions, such as 8000000 for the
  // bitrate here and 4000000 for the push test; change both together.
  text += fmt::format(
      "  {} --benchmark-encode [--seconds 5] [--width 1920] [--height 1080] [--fps 60] "
      "[--bitrate 8000000] [--monitor <idx>] [--window <hwnd>]\n",
      exe);
  text += fmt::format("  {} --test-audio [--pid <pid>] [--ms 1000]\n", exe);
  text += fmt::format(
      "  {} --push-test --room <room> [--seconds 6] [--motion | --monitor 0 | --window <hwnd>] "
      "[--width 1920] [--height 1080] [--fps 60] [--bitrate 4000000] [--pid 0] [--no-audio]\n",
      exe);
  return text;
}

void print_usage() {
  const std::string text = usage_text();
  // Written by length, so no character of the text is treated as formatting.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace sorvan::app
