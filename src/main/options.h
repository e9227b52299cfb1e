#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::app {

// The process arguments without the program path. Lookups never consume anything.
using ArgumentList = std::vector<std::string>;

bool has_flag(const ArgumentList& args, std::string_view word);
// First occurrence only; a missing or malformed value gives the default.
uint32_t option_u32(const ArgumentList& args, std::string_view name, uint32_t fallback);
std::optional<int64_t> option_window_handle(const ArgumentList& args);
std::optional<uint64_t> option_monitor_index(const ArgumentList& args);
std::optional<std::string> option_text(const ArgumentList& args, std::string_view name);
// Every occurrence of a repeatable option, in order.
std::vector<std::string> option_texts(const ArgumentList& args, std::string_view name);

// ["a", "b"]: each argument quoted with escapes for quotes, backslashes and control characters.
std::string format_argument_list(const ArgumentList& args);

}  // namespace sorvan::app
