#include "base/platform_error.h"

#include <fmt/core.h>

#include <cstring>

namespace sorvan::base {

PlatformError PlatformError::from_errno(int err) {
  char buffer[256] = {};
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return PlatformError{"errno", err, text};
}

PlatformError PlatformError::from_errno(int err, std::string_view context) {
  PlatformError e = from_errno(err);
  e.message = fmt::format("{}: {}", context, e.message);
  return e;
}

}  // namespace sorvan::base
