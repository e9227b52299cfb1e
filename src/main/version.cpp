/*
 * Joins the program name and the build's version text into one line.
 */
#include "main/version.h"

#include <fmt/core.h>

#include "main/usage.h"
#include "main/version_text.h"

namespace sorvan::app {

std::string version_line() {
  return fmt::format("{} {}", kExecutableName, SORVAN_VERSION_TEXT);
}

}  // namespace sorvan::app
