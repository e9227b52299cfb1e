/*
 * Runs a PulseAudio daemon as a child process and steers it with pactl commands, whose text
 * listings are searched for names and process ids. Startup goes in a fixed order: make the
 * directory, spawn the daemon, wait until it answers, choose the default sink, then attach a
 * recorder that brings the latency down. Waiting is done by running a check again until it holds
 * or a deadline passes. Commands find the daemon through the socket path built from dir_, which
 * also decides whether the destructor has anything to clean up.
 */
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

// The condition is tested before the clock, so a zero timeout still gets one check. A slow
// condition can overrun the deadline, since time is looked at between calls.
template <typename Condition>
bool poll_until(milliseconds timeout, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return true;
}

// The current latency in microseconds of the sink `name` in a "pactl list sinks" listing.
std::optional<long> sink_latency_us(const std::string& listing, const std::string& name) {
  // The leading tab and closing newline make the whole name match: "a" does not find the sink
  // "ab".
  const size_t block = listing.find("\tName: " + name + "\n");
  if (block == std::string::npos) return std::nullopt;
  const size_t at = listing.find("\tLatency: ", block);
  if (at == std::string::npos) return std::nullopt;
  // 10 is the length of "\tLatency: ", and strtol stops at the first non-digit, so "\tLatency:
  // 1234 usec" gives 1234.
  return std::strtol(listing.c_str() + at + 10, nullptr, 10);
}

}  // namespace

std::expected<PulseServer, std::string> PulseServer::start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sorvan-pulse-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  if (!mkdtemp(pattern.data())) return std::unexpected("mkdtemp failed");
  PulseServer server;
  // From here on a failed return destroys server, which removes the directory again.
  server.dir_ = pattern;
  const std::string& dir = server.dir_;
  // With -n the default script is skipped and the two --load modules are what the daemon gets; an
  // exit idle time of -1 keeps it alive while no client is connected.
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
        // A daemon that has exited is not asked; the shell is there to discard pactl's output.
        return server.daemon_->running() &&
               run_command({"sh", "-c", "pactl info >/dev/null 2>&1"}, env).status == 0;
      })) {
    return std::unexpected("pulseaudio did not come up");
  }
  if (run_command({"pactl", "set-default-sink", kSinkName}, env).status != 0) {
    return std::unexpected("pactl set-default-sink failed");
  }
  if (!server.add_monitor_keeper(kSinkName))
    return std::unexpected("the null sink kept its long latency");
  return server;
}

bool PulseServer::add_monitor_keeper(const std::string& sink) {
  const auto env = client_env();
  auto keeper = Subprocess::spawn(
      {"parec", "--latency-msec=10", "--raw", "--device=" + sink + ".monitor"}, env);
  if (!keeper) return false;
  // Read the pid now, because the next line moves the process object away.
  const pid_t pid = keeper->pid();
  keepers_.push_back(std::move(*keeper));
  // The closing quote keeps pid 123 from matching 1234.
  const std::string needle = "application.process.id = \"" + std::to_string(pid) + "\"";
  if (!poll_until(milliseconds(5000), [&] {
        return run_command({"pactl", "list", "source-outputs"}, env).out.find(needle) !=
               std::string::npos;
      })) {
    return false;
  }
  // Resuming restarts the sink's clock with the recorder's small latency.
  run_command({"pactl", "suspend-sink", sink, "1"}, env);
  // The results of both calls are ignored; the measured latency below decides.
  run_command({"pactl", "suspend-sink", sink, "0"}, env);
  return poll_until(milliseconds(5000), [&] {
    const auto latency = sink_latency_us(run_command({"pactl", "list", "sinks"}, env).out, sink);
    // The limit is 100 ms. A listing without the sink or its latency counts as not ready yet.
    return latency && *latency < 100000;
  });
}

bool PulseServer::add_sink(const std::string& name) {
  const auto loaded = run_command(
      {"pactl", "load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=2"},
      client_env());
  // If the recorder fails, the result is false but the new sink stays loaded.
  return loaded.status == 0 && add_monitor_keeper(name);
}

std::optional<uint32_t> PulseServer::sink_input_of(pid_t pid) const {
  const std::string listing = run_command({"pactl", "list", "sink-inputs"}, client_env()).out;
  const size_t at = listing.find("application.process.id = \"" + std::to_string(pid) + "\"");
  if (at == std::string::npos) return std::nullopt;
  // The pid stands among the properties below its input's header, so the nearest header before it
  // is the right one.
  const size_t header = listing.rfind("Sink Input #", at);
  if (header == std::string::npos) return std::nullopt;
  // 12 is the length of "Sink Input #": "Sink Input #42" gives 42.
  return static_cast<uint32_t>(std::strtoul(listing.c_str() + header + 12, nullptr, 10));
}

bool PulseServer::move_sink_input(uint32_t index, const std::string& sink) const {
  return run_command({"pactl", "move-sink-input", std::to_string(index), sink}, client_env())
             .status == 0;
}

PulseServer::~PulseServer() {
  if (dir_.empty()) return;
  // Recorders go before the daemon they are connected to, and the directory goes last because it
  // holds the socket and the daemon's home.
  keepers_.clear();
  daemon_.reset();
  // The overload with an error code does not throw on file system errors, which would terminate
  // the program in a destructor.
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

void use_no_server_in_this_process(const std::string& socket_path, const std::string& cookie_path) {
  setenv("PULSE_SERVER", ("unix:" + socket_path).c_str(), 1);
  // The client library writes a cookie where it finds none; keep it out of the real home.
  setenv("PULSE_COOKIE", cookie_path.c_str(), 1);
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
    // The short listing has one line per input, so newlines are counted. A count of 0 holds at
    // once.
    return static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) >= count;
  });
}

void PulseServer::kill_daemon() {
  // A second call does nothing. dir_ is kept, so the destructor still removes the directory.
  if (!daemon_) return;
  ::kill(daemon_->pid(), SIGKILL);
  daemon_->wait(5000);
  daemon_.reset();
}

CommandOutput run_with_outputs(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env,
                               const std::string& scratch_dir) {
  const std::string err_path = scratch_dir + "/stderr.txt";
  // The last "sh" becomes $0 and argv becomes "$@", so arguments with spaces need no quoting. With
  // exec the command replaces the shell, and the status is its own.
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
