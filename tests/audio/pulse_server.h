#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace sorvan::audio::testing {

// A private PulseAudio daemon with one null sink as the default output, in a directory of its
// own. A low-latency recorder stays attached to the sink's monitor so that the sink renders in
// small blocks from the start (an idle null sink renders two seconds ahead).
class PulseServer {
 public:
  static std::expected<PulseServer, std::string> start();
  PulseServer(PulseServer&&) noexcept = default;
  PulseServer& operator=(PulseServer&&) noexcept = default;
  ~PulseServer();

  // The environment a client of this server needs ("NAME=value").
  std::vector<std::string> client_env() const;
  // Points this process's own sound clients at the server.
  void use_in_this_process() const;
  const std::string& dir() const { return dir_; }

  // Whether a sink input of `pid` is playing, waiting up to `timeout`.
  bool wait_for_sink_input_of(pid_t pid, std::chrono::milliseconds timeout) const;
  // Whether at least `count` sink inputs are playing, waiting up to `timeout`.
  bool wait_for_sink_input_count(size_t count, std::chrono::milliseconds timeout) const;
  // Adds a second null sink, kept at a small latency like the first.
  bool add_sink(const std::string& name);
  // The index of the sink input that `pid` plays through.
  std::optional<uint32_t> sink_input_of(pid_t pid) const;
  bool move_sink_input(uint32_t index, const std::string& sink) const;
  // Ends the daemon at once, as a crash would.
  void kill_daemon();

 private:
  PulseServer() = default;
  bool add_monitor_keeper(const std::string& sink);
  std::string dir_;
  std::optional<sorvan::testing::Subprocess> daemon_;
  std::vector<sorvan::testing::Subprocess> keepers_;
};

// Points this process's sound clients at a server that does not exist.
void use_no_server_in_this_process(const std::string& socket_path, const std::string& cookie_path);

struct CommandOutput {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a command with extra environment and collects both of its outputs.
CommandOutput run_with_outputs(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env,
                               const std::string& scratch_dir);

}  // namespace sorvan::audio::testing
