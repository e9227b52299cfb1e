#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace sorvan::base {

// The failure of one system call: where its code comes from, the code, and the system's text.
struct PlatformError {
  std::string domain;           // "errno", "X11", "libav", "curl", "pulse", ...
  std::optional<int64_t> code;  // none when the failure came with no code of its own
  std::string message;

  // "<message> (<domain> <code>)": both the code and the system's text; "<message> (<domain>)"
  // without a code.
  std::string diagnostic() const;

  static PlatformError from_errno(int err);
  static PlatformError from_errno(int err, std::string_view context);
};

template <typename T>
using PlatformResult = std::expected<T, PlatformError>;

}  // namespace sorvan::base
