#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace sorvan::testing {

// A child process that is killed (SIGTERM, then SIGKILL) and reaped when this value ends.
class Subprocess {
 public:
  // argv[0] is looked up on PATH. extra_env entries are "NAME=value".
  static std::expected<Subprocess, std::string> spawn(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& extra_env = {},
                                                      bool quiet = true);
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess();

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit status (or -signal) up to timeout_ms; nullopt-like -1000 on time-out.
  int wait(int timeout_ms);
  void terminate();

 private:
  explicit Subprocess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs a command to completion and returns its standard output.
struct CommandResult {
  int status = -1;
  std::string out;
};
CommandResult run_command(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env = {});

}  // namespace sorvan::testing
