#include "base/platform_error.h"

#include <fmt/core.h>

namespace sorvan::base {

std::string PlatformError::diagnostic() const {
  if (!code) return fmt::format("{} ({})", message, domain);
  return fmt::format("{} ({} {})", message, domain, *code);
}

}  // namespace sorvan::base
