#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace sorvan::audio {

// The parent process id from the text of /proc/PID/stat; none when the text is malformed.
// The command name may hold blanks and parentheses, so the fields are read after its last ")".
std::optional<uint32_t> parse_stat_parent_pid(std::string_view stat_text);

using ParentLookup = std::function<std::optional<uint32_t>(uint32_t pid)>;

// Whether `pid` is `root` or one of its descendants, walking parents with `parent_of`.
bool is_in_process_tree(uint32_t root, uint32_t pid, const ParentLookup& parent_of);

// The parent of a running process, from the proc file system.
std::optional<uint32_t> read_parent_pid(uint32_t pid);
bool process_exists(uint32_t pid);

}  // namespace sorvan::audio
