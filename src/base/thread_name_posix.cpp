#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "base/thread_name.h"

namespace sorvan::base {

void set_current_thread_name(std::string_view name) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return;
  std::array<char, 16> text{};  // the kernel's limit, terminator included
  const size_t n = std::min(name.size(), text.size() - 1);
  std::copy_n(name.data(), n, text.data());
  pthread_setname_np(pthread_self(), text.data());
}

std::string current_thread_name() {
  std::array<char, 16> text{};
  pthread_getname_np(pthread_self(), text.data(), text.size());
  return text.data();
}

}  // namespace sorvan::base
