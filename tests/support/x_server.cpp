#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

namespace sorvan::testing {

std::expected<XServer, std::string> XServer::start_xvfb(int width, int height) {
  // -displayfd lets the server choose a free display and tell us, so parallel tests never clash.
  int fds[2];
  if (pipe(fds) != 0) return std::unexpected("pipe failed");
  const std::string fd = std::to_string(fds[1]);
  auto proc = Subprocess::spawn({"sh", "-c",
                                 "exec Xvfb -displayfd " + fd + " -screen 0 " +
                                     std::to_string(width) + "x" + std::to_string(height) +
                                     "x24 -nolisten tcp -noreset +extension RANDR"},
                                {}, true);
  close(fds[1]);
  if (!proc) {
    close(fds[0]);
    return std::unexpected(proc.error());
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) return std::unexpected("Xvfb did not report a display");
  return XServer(std::move(*proc), ":" + number);
}

}  // namespace sorvan::testing
