#include "base/thread_setup.h"

namespace sorvan::base {

// Threads here need nothing from the system before they start.
ThreadSetup::ThreadSetup() = default;
ThreadSetup::~ThreadSetup() = default;

}  // namespace sorvan::base
