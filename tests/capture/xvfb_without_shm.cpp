/*
 * Runs Xvfb through a shell with MIT-SHM turned off and learns the display number from a pipe
 * whose write end Xvfb inherits.
 */
#include "capture/xvfb_without_shm.h"

#include <poll.h>
#include <unistd.h>

namespace sorvan::capture_testing {

std::expected<PlainXvfb, std::string> start_xvfb_without_shm(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return std::unexpected("pipe failed");
  const std::string command =
      "exec Xvfb -screen 0 " + std::to_string(width) + "x" + std::to_string(height) +
      "x24 -nolisten tcp -noreset -extension MIT-SHM -displayfd " + std::to_string(fds[1]);
  auto process = sorvan::testing::Subprocess::spawn({"sh", "-c", command});
  // With our copy of the write end still open, the read below would see no end of file if Xvfb
  // exits early.
  close(fds[1]);
  if (!process) {
    close(fds[0]);
    return std::unexpected(process.error());
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 20 s limit holds for each byte, not for the whole start.
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) return std::unexpected("Xvfb did not report a display");
  return PlainXvfb{std::move(*process), ":" + number};
}

}  // namespace sorvan::capture_testing
