#include "sources/process_name.h"

#include <string_view>

#include "base/text.h"

namespace sorvan::sources {
namespace {

// The kernel marks an executable replaced or removed since start with this suffix.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string file_name_of(std::string_view path) {
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base::sanitize_utf8(name.empty() ? path : name);
}

}  // namespace

std::string process_name_from(uint32_t pid, const std::optional<std::string>& executable_path,
                              const std::optional<std::string>& short_name) {
  if (pid == 0) return {};
  if (executable_path && !executable_path->empty()) return file_name_of(*executable_path);
  if (short_name) {
    std::string_view name = *short_name;
    while (name.ends_with('\n')) name.remove_suffix(1);
    if (!name.empty()) return base::sanitize_utf8(name);
  }
  return "pid-" + std::to_string(pid);
}

}  // namespace sorvan::sources
