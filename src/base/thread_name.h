#pragma once

#include <string_view>

namespace sorvan::base {

// Names the calling thread for `top -H`, debuggers and profilers (at most 15 bytes are kept).
// The process's main thread keeps its name, which is the program's name in process lists.
// Threads the caller starts afterwards inherit the name.
void set_current_thread_name(std::string_view name);

}  // namespace sorvan::base
