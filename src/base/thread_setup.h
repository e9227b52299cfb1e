#pragma once

#include <string_view>

namespace sorvan::base {

// What each of our threads sets up with the system before its work and undoes after it (a
// component runtime on some systems, nothing on others), and the thread's name as `top -H` and
// profilers show it. Hold one for the thread's whole life. An empty name leaves the name alone.
class ThreadSetup {
 public:
  explicit ThreadSetup(std::string_view name = {});
  ~ThreadSetup();
  ThreadSetup(const ThreadSetup&) = delete;
  ThreadSetup& operator=(const ThreadSetup&) = delete;
};

}  // namespace sorvan::base
