#include "base/thread_setup.h"

#include "base/thread_name.h"

namespace sorvan::base {

// Threads here need nothing else from the system before they start.
ThreadSetup::ThreadSetup(std::string_view name) {
  if (!name.empty()) set_current_thread_name(name);
}
ThreadSetup::~ThreadSetup() = default;

}  // namespace sorvan::base
