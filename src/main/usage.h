#pragma once

#include <string>
#include <string_view>

namespace sorvan::app {

inline constexpr std::string_view kExecutableName = "SorvanNative";

// The seven usage lines, each ended by a newline.
std::string usage_text();
void print_usage();

}  // namespace sorvan::app
