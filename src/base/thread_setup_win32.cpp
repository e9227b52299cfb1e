#include <windows.h>

#include <roapi.h>

#include "base/thread_name.h"
#include "base/thread_setup.h"
#include "base/thread_setup_win32.h"

namespace sorvan::base {
namespace {

// Each thread's own: whether this thread's RoInitialize succeeded and needs its undo.
thread_local bool t_ro_initialized = false;

}  // namespace

// The multithreaded apartment for COM and the Windows Runtime, which capture, sound and the
// encoders need on the thread that uses them. A thread already in another apartment keeps it.
ThreadSetup::ThreadSetup(std::string_view name) {
  t_ro_initialized = SUCCEEDED(RoInitialize(RO_INIT_MULTITHREADED));
  if (!name.empty()) set_current_thread_name(name);
}

ThreadSetup::~ThreadSetup() {
  leave_thread_setup_apartment();
}

void leave_thread_setup_apartment() {
  if (t_ro_initialized) RoUninitialize();
  t_ro_initialized = false;
}

}  // namespace sorvan::base
