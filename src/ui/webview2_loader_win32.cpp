#include "ui/webview2_loader_win32.h"

#include <fmt/core.h>

#include "base/platform_error_win32.h"
#include "base/text.h"
#include "base/wide_text_win32.h"

namespace sorvan::ui {
namespace {

struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

std::optional<std::string> read_version_value(const RegistryLocation& location) {
  const HKEY root =
      location.root == RegistryRoot::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const REGSAM view = location.view == RegistryView::bits32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, base::utf8_to_wide(location.key).c_str(), 0, KEY_QUERY_VALUE | view,
                    &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const KeyPtr key(opened);
  const std::wstring name = base::utf8_to_wide(kRuntimeVersionValue);
  // The value may change between the size query and the read; a few tries settle it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return std::nullopt;
    }
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD read = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                                            reinterpret_cast<BYTE*>(text.data()), &read);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // Stored with or without its terminating NUL: read up to the first one.
    text.resize(read / sizeof(wchar_t));
    if (const size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    return base::wide_to_utf8(text);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::nullopt;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path.resize(slash);
  return base::wide_to_utf8(path);
}

std::optional<std::string> loader_in_folder(const std::string& folder) {
  const std::string path = fmt::format("{}\\{}", folder, kLoaderFileName);
  const DWORD attributes = GetFileAttributesW(base::utf8_to_wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return path;
}

std::vector<RegistryReading> read_runtime_registry(std::span<const RegistryLocation> locations) {
  std::vector<RegistryReading> readings;
  readings.reserve(locations.size());
  for (const RegistryLocation& location : locations) {
    readings.push_back({location, read_version_value(location)});
  }
  return readings;
}

std::expected<RuntimeLoader, std::string> open_loader(const std::string& path) {
  // The full path, and its own folder for what it depends on: nothing is searched for.
  ModulePtr module(
      LoadLibraryExW(base::utf8_to_wide(path).c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  if (!module) {
    return std::unexpected(
        fmt::format("LoadLibrary {} failed: {}", path, base::last_win32_error().diagnostic()));
  }
  const FARPROC entry = GetProcAddress(module.get(), "CreateCoreWebView2EnvironmentWithOptions");
  if (entry == nullptr) {
    return std::unexpected(fmt::format("{} has no CreateCoreWebView2EnvironmentWithOptions: {}",
                                       path, base::last_win32_error().diagnostic()));
  }
  RuntimeLoader loader;
  loader.module = std::move(module);
  loader.create_environment = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFunction>(
      reinterpret_cast<void*>(entry));
  return loader;
}

std::expected<RuntimeLoader, std::string> find_runtime_loader() {
  const auto folder = program_folder();
  const std::optional<std::string> beside = folder ? loader_in_folder(*folder) : std::nullopt;
  std::vector<RegistryReading> readings;
  if (!beside) {
    const auto locations = runtime_registry_locations(kRuntimeClientKey);
    readings = read_runtime_registry(locations);
  }
  const LoaderPlan plan = plan_runtime_loading(beside, readings);
  if (const auto* use = std::get_if<UseLoaderBesideProgram>(&plan)) return open_loader(use->path);
  return std::unexpected(explain_missing_loader(plan));
}

}  // namespace sorvan::ui
