#pragma once

#include <string_view>

namespace sorvan::app {

// The technologies this build captures, encodes and sends with, for the usage banner.
std::string_view platform_banner();
// The program's name as a shell starts it, for the usage lines.
std::string_view command_name();

}  // namespace sorvan::app
