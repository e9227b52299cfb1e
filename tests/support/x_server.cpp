#include "support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sorvan::testing {
namespace {

// No input devices and no VT switching: the server only has to serve clients.
constexpr const char* kDummyConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
)";

// Starts `command_prefix -displayfd FD` through a shell and reads the display number the
// server picked once it accepts connections.
std::expected<std::pair<Subprocess, std::string>, std::string> start_with_displayfd(
    const std::string& command_prefix, const char* what) {
  int fds[2];
  if (pipe(fds) != 0) return std::unexpected("pipe failed");
  const std::string fd = std::to_string(fds[1]);
  auto proc =
      Subprocess::spawn({"sh", "-c", "exec " + command_prefix + " -displayfd " + fd}, {}, true);
  close(fds[1]);
  if (!proc) {
    close(fds[0]);
    return std::unexpected(proc.error());
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 20000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) return std::unexpected(std::string(what) + " did not report a display");
  return std::pair{std::move(*proc), ":" + number};
}

}  // namespace

void XServer::RemoveDirectory::operator()(std::string* path) const {
  std::error_code ignored;
  std::filesystem::remove_all(*path, ignored);
  delete path;
}

std::expected<XServer, std::string> XServer::start_xvfb(int width, int height) {
  auto started = start_with_displayfd("Xvfb -screen 0 " + std::to_string(width) + "x" +
                                          std::to_string(height) +
                                          "x24 -nolisten tcp -noreset +extension RANDR",
                                      "Xvfb");
  if (!started) return std::unexpected(started.error());
  return XServer(std::move(started->first), started->second);
}

std::expected<XServer, std::string> XServer::start_xvfb_without_shm(int width, int height) {
  auto started = start_with_displayfd("Xvfb -screen 0 " + std::to_string(width) + "x" +
                                          std::to_string(height) +
                                          "x24 -nolisten tcp -noreset -extension MIT-SHM",
                                      "Xvfb");
  if (!started) return std::unexpected(started.error());
  return XServer(std::move(started->first), started->second);
}

std::expected<XServer, std::string> XServer::start_xorg_dummy() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvan-xorg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected("mkdtemp failed");
  TempDirectory dir(new std::string(pattern));
  const std::string config = *dir + "/xorg.conf";
  const std::string config_dir = *dir + "/xorg.conf.d";
  std::filesystem::create_directory(config_dir);
  std::ofstream(config) << kDummyConfig;
  // -sharevts keeps parallel servers off each other's consoles; -configdir keeps the
  // machine's own snippets out.
  auto started =
      start_with_displayfd("Xorg -config " + config + " -configdir " + config_dir + " -logfile " +
                               *dir + "/Xorg.log" + " -noreset -nolisten tcp -novtswitch -sharevts",
                           "Xorg");
  if (!started) return std::unexpected(started.error());
  return XServer(std::move(started->first), started->second, std::move(dir));
}

std::expected<XServer, std::string> XServer::start_xorg_dummy_two_monitors() {
  auto server = start_xorg_dummy();
  if (!server) return server;
  const std::vector<std::string> env{"DISPLAY=" + server->display()};
  const std::vector<std::vector<std::string>> steps{
      {"xrandr", "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0"},
      {"xrandr", "--addmode", "DUMMY1", "1280x1024"},
      {"xrandr", "--output", "DUMMY1", "--mode", "1280x1024", "--right-of", "DUMMY0", "--primary"},
  };
  for (const auto& step : steps) {
    const auto result = run_command(step, env);
    if (result.status != 0)
      return std::unexpected("xrandr step failed: " + step[1] + " " + step[2]);
  }
  return server;
}

}  // namespace sorvan::testing
