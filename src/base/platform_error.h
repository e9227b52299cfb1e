#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace sorvan::base {

// The failure of one system call: where its code comes from, the code, and the system's text.
struct PlatformError {
  std::string domain;  // "errno", "X11", "libav", "curl", "pulse", ...
  int64_t code = 0;
  std::string message;

  // "<message> (<domain> <code>)": both the code and the system's text.
  std::string diagnostic() const;

  static PlatformError from_errno(int err);
  static PlatformError from_errno(int err, std::string_view context);
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

}  // namespace sorvan::base
