#pragma once

#include <string>
#include <string_view>

namespace sorvan::base {

// Names the calling thread for `top -H`, debuggers and profilers (at most 15 bytes are kept).
// The process's main thread keeps its name, which is the program's name in process lists.
// Threads the caller starts afterwards inherit the name.
void set_current_thread_name(std::string_view name);
// The calling thread's name.
std::string current_thread_name();

// Names the calling thread for its lifetime and gives it back its name after: threads that a
// library starts meanwhile keep the name, so a profile tells them from ours.
class ScopedThreadName {
 public:
  explicit ScopedThreadName(std::string_view name) : previous_(current_thread_name()) {
    set_current_thread_name(name);
  }
  ~ScopedThreadName() { set_current_thread_name(previous_); }
  ScopedThreadName(const ScopedThreadName&) = delete;
  ScopedThreadName& operator=(const ScopedThreadName&) = delete;

 private:
  std::string previous_;
};

}  // namespace sorvan::base
