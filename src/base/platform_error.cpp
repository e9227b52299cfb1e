#include "base/platform_error.h"

#include <fmt/core.h>

namespace sorvan::base {

// HRESULTs are read in hexadecimal everywhere they are documented.
std::string PlatformError::diagnostic() const {
  if (!code) return fmt::format("{} ({})", message, domain);
  if (domain == "HRESULT") {
    return fmt::format("{} (HRESULT 0x{:08X})", message, static_cast<uint32_t>(*code));
  }
  return fmt::format("{} ({} {})", message, domain, *code);
}

}  // namespace sorvan::base
