#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvan::sources {

// The name shown for a process: the file name of its executable, else the kernel's short name
// for it, else "pid-N". Process id 0 (no owner known) is the empty text.
std::string process_name_from(uint32_t pid, const std::optional<std::string>& executable_path,
                              const std::optional<std::string>& short_name);

}  // namespace sorvan::sources
