#pragma once

#include <string_view>

namespace sorvan::app {

// The technologies this build captures, encodes and sends with, for the usage banner.
std::string_view platform_banner();

}  // namespace sorvan::app
