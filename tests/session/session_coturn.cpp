/*
 * Runs a turnserver process on a loopback port for tests. start() writes a configuration, spawns
 * the process and probes it with STUN requests until it answers, so a returned Coturn is already
 * serving. The destructor stops the process before deleting its folder.
 */
#include "session_coturn.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace sorvan::session::testing {

namespace {

// Port 0 lets the kernel choose a free port, which getsockname() reads back. After close() another
// process may take it.
uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One Binding Request; true when anything answers within 100 ms.
bool answers(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // Type 0x0001, length 0, the STUN magic cookie 0x2112A442 and a 12-byte transaction ID.
  const uint8_t request[20] = {0, 1, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                               3, 4, 5, 6, 7,    8,    9,    10,   11, 12};
  ::sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd p{fd, POLLIN, 0};
  const bool ok = ::poll(&p, 1, 100) == 1;
  ::close(fd);
  return ok;
}

}  // namespace

std::expected<Coturn, std::string> Coturn::start() {
  char pattern[] = "/tmp/sorvan-coturn-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::unexpected("mkdtemp failed");
  const std::string dir = pattern;
  for (int attempt = 0; attempt < 5; ++attempt) {
    const uint16_t port = free_udp_port();
    std::ofstream(dir + "/turnserver.conf") << "listening-ip=127.0.0.1\n"
                                            << "listening-port=" << port << "\n"
                                            << "stun-only\nno-tls\nno-dtls\nno-cli\nsimple-log\n"
                                            << "log-file=" << dir << "/turn.log\n"
                                            << "pidfile=" << dir << "/turn.pid\n"
                                            << "userdb=" << dir << "/turndb\n";
    auto process =
        sorvan::testing::Subprocess::spawn({"turnserver", "-c", dir + "/turnserver.conf"});
    if (!process) return std::unexpected(process.error());
    // At most 50 rounds of a 100 ms wait and a 100 ms pause, about 10 s. A process that exits ends
    // the wait early, and the next attempt uses a new port.
    for (int i = 0; i < 50 && process->running(); ++i) {
      if (answers(port)) return Coturn(std::move(*process), dir, port);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return std::unexpected("coturn did not start");
}

Coturn::~Coturn() {
  // The move constructor empties dir_, so a moved-from object cleans up nothing.
  if (!dir_.empty()) {
    process_.terminate();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

}  // namespace sorvan::session::testing
