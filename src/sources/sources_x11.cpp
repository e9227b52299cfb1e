#include "sources/capture_sources.h"

// Placeholder until the X11 enumeration lands: no display means empty lists.
namespace sorvan::sources {

std::vector<MonitorEntry> list_monitors() { return {}; }
std::vector<WindowEntry> list_windows() { return {}; }
std::string process_name_for_pid(uint32_t pid) {
  return pid == 0 ? std::string() : "pid-" + std::to_string(pid);
}

}  // namespace sorvan::sources
