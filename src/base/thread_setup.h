#pragma once

namespace sorvan::base {

// What each of our threads sets up with the system before its work and undoes after it (a
// component runtime on some systems, nothing on others). Hold one for the thread's whole life.
class ThreadSetup {
 public:
  ThreadSetup();
  ~ThreadSetup();
  ThreadSetup(const ThreadSetup&) = delete;
  ThreadSetup& operator=(const ThreadSetup&) = delete;
};

}  // namespace sorvan::base
