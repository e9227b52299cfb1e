// The window mode with an encoder probe that takes its time, so that the page's "init" is
// posted long before the loop runs.
//   slow_probe_window <probe milliseconds>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ui/desktop_ui.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: slow_probe_window <probe milliseconds>\n", stderr);
    return 2;
  }
  const int probe_ms = std::atoi(argv[1]);
  const std::string error = sorvan::ui::run_desktop_ui({
      .run_session =
          [](sorvan::session::StreamConfig, sorvan::ui::StopFlag,
             sorvan::session::SharedTelemetryPtr) {
            return sorvan::ui::SessionResult(std::unexpected(std::string("no sessions here")));
          },
      .probe_encoder_name =
          [probe_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(probe_ms));
            return std::string("slow probe");
          },
  });
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
