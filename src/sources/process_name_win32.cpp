#include <windows.h>

#include <psapi.h>

#include <fmt/core.h>

#include "base/wide_text_win32.h"
#include "sources/capture_sources.h"

namespace sorvan::sources {
namespace {

// The final component of a path; the whole path when it has none.
std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  return path.substr(slash + 1);
}

}  // namespace

std::string process_name_for_pid(uint32_t pid) {
  if (pid == 0) return {};
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr || process == INVALID_HANDLE_VALUE) return fmt::format("pid-{}", pid);
  std::string name;
  wchar_t buffer[512] = {};
  DWORD size = 512;
  if (QueryFullProcessImageNameW(process, 0, buffer, &size) && size > 0) {
    name = file_name_of(base::wide_to_utf8(std::wstring_view(buffer, size)));
  } else {
    wchar_t base_name[260] = {};
    const DWORD n = GetModuleBaseNameW(process, nullptr, base_name, 260);
    name = n > 0 ? base::wide_to_utf8(std::wstring_view(base_name, n)) : fmt::format("pid-{}", pid);
  }
  CloseHandle(process);
  return name;
}

}  // namespace sorvan::sources
