#include "audio/pulse_server.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace sorvan::audio::testing {
namespace {

constexpr const char* kSinkName = "sorvan_test_sink";

using sorvan::testing::run_command;
using sorvan::testing::Subprocess;
using std::chrono::milliseconds;

template <typename Condition>
bool poll_until(milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return true;
}

// The sink's current latency in microseconds, from "Latency: N usec, configured M usec".
std::optional<long> sink_latency_us(const std::string& listing) {
  const size_t at = listing.find("\tLatency: ");
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(listing.c_str() + at + 10, nullptr, 10);
}

}  // namespace

std::expected<PulseServer, std::string> PulseServer::start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvan-pulse-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return std::unexpected("mkdtemp failed");
  PulseServer server;
  server.dir_ = pattern;
  const std::string& dir = server.dir_;
  auto daemon = Subprocess::spawn(
      {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
       "--realtime=no", "--high-priority=no", "--log-target=stderr",
       std::string("--load=module-null-sink sink_name=") + kSinkName + " rate=48000 channels=2",
       "--load=module-native-protocol-unix auth-anonymous=1 socket=" + dir + "/native"},
      {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config", "DISPLAY="});
  if (!daemon) return std::unexpected("pulseaudio: " + daemon.error());
  server.daemon_.emplace(std::move(*daemon));
  const auto env = server.client_env();
  if (!poll_until(milliseconds(10000), [&] {
        return server.daemon_->running() &&
               run_command({"sh", "-c", "pactl info >/dev/null 2>&1"}, env).status == 0;
      })) {
    return std::unexpected("pulseaudio did not come up");
  }
  if (run_command({"pactl", "set-default-sink", kSinkName}, env).status != 0) {
    return std::unexpected("pactl set-default-sink failed");
  }
  auto keeper = Subprocess::spawn(
      {"parec", "--latency-msec=10", "--raw", std::string("--device=") + kSinkName + ".monitor"},
      env);
  if (!keeper) return std::unexpected("parec: " + keeper.error());
  server.keeper_.emplace(std::move(*keeper));
  if (!poll_until(milliseconds(5000), [&] {
        return !run_command({"pactl", "list", "short", "source-outputs"}, env).out.empty();
      })) {
    return std::unexpected("the monitor recorder did not connect");
  }
  // Resuming restarts the sink's clock with the recorder's small latency.
  run_command({"pactl", "suspend-sink", kSinkName, "1"}, env);
  run_command({"pactl", "suspend-sink", kSinkName, "0"}, env);
  if (!poll_until(milliseconds(5000), [&] {
        const auto latency = sink_latency_us(run_command({"pactl", "list", "sinks"}, env).out);
        return latency && *latency < 100000;
      })) {
    return std::unexpected("the null sink kept its long latency");
  }
  return server;
}

PulseServer::~PulseServer() {
  if (dir_.empty()) return;
  keeper_.reset();
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> PulseServer::client_env() const {
  return {"PULSE_SERVER=unix:" + dir_ + "/native", "PULSE_COOKIE=" + dir_ + "/cookie",
          "HOME=" + dir_};
}

void PulseServer::use_in_this_process() const {
  setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
  setenv("PULSE_COOKIE", (dir_ + "/cookie").c_str(), 1);
}

void use_no_server_in_this_process(const std::string& socket_path) {
  setenv("PULSE_SERVER", ("unix:" + socket_path).c_str(), 1);
}

bool PulseServer::wait_for_sink_input_of(pid_t pid, milliseconds timeout) const {
  const std::string needle = "application.process.id = \"" + std::to_string(pid) + "\"";
  const auto env = client_env();
  return poll_until(timeout, [&] {
    return run_command({"pactl", "list", "sink-inputs"}, env).out.find(needle) != std::string::npos;
  });
}

bool PulseServer::wait_for_sink_input_count(size_t count, milliseconds timeout) const {
  const auto env = client_env();
  return poll_until(timeout, [&] {
    const std::string listing = run_command({"pactl", "list", "short", "sink-inputs"}, env).out;
    return static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) >= count;
  });
}

void PulseServer::kill_daemon() {
  if (!daemon_) return;
  ::kill(daemon_->pid(), SIGKILL);
  daemon_->wait(5000);
  daemon_.reset();
}

CommandOutput run_with_outputs(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env,
                               const std::string& scratch_dir) {
  const std::string err_path = scratch_dir + "/stderr.txt";
  std::vector<std::string> shell{"sh", "-c", "exec \"$@\" 2>\"$ERR_PATH\"", "sh"};
  shell.insert(shell.end(), argv.begin(), argv.end());
  std::vector<std::string> env = extra_env;
  env.push_back("ERR_PATH=" + err_path);
  const auto result = run_command(shell, env);
  std::ifstream in(err_path);
  std::stringstream err;
  err << in.rdbuf();
  return {result.status, result.out, err.str()};
}

}  // namespace sorvan::audio::testing
