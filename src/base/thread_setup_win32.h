#pragma once

namespace sorvan::base {

// The window mode's main thread must enter a single-threaded apartment of its own: this undoes
// the calling thread's ThreadSetup early (its destructor then does nothing).
void leave_thread_setup_apartment();

}  // namespace sorvan::base
