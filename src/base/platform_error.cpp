#include "base/platform_error.h"

#include <fmt/core.h>

namespace sorvan::base {

std::string PlatformError::diagnostic() const {
  return fmt::format("{} ({} {})", message, domain, code);
}

}  // namespace sorvan::base
