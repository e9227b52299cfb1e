#pragma once

#include <string>

namespace sorvan::app {

// "SorvanNative <project version>", followed by " (git <description>)" when built from a
// git checkout.
std::string version_line();

}  // namespace sorvan::app
