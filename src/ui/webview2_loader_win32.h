#pragma once

// Finding and opening the WebView2 loader, in the order of ui/web_view_runtime.h.

#include <windows.h>

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/web_view_runtime.h"
#include "ui/webview2_api_win32.h"

namespace sorvan::ui {

struct ModuleRelease {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModulePtr = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

struct RuntimeLoader {
  ModulePtr module;
  CreateCoreWebView2EnvironmentWithOptionsFunction create_environment = nullptr;
};

// The folder of this program's own file (UTF-8, no trailing separator).
std::optional<std::string> program_folder();
// `folder`\WebView2Loader.dll when that file is there.
std::optional<std::string> loader_in_folder(const std::string& folder);
// The runtime's version value at each location, as the registry holds it.
std::vector<RegistryReading> read_runtime_registry(std::span<const RegistryLocation> locations);
// Loads the loader at `path` and finds its entry.
std::expected<RuntimeLoader, std::string> open_loader(const std::string& path);

// The whole search: the loader beside the program, else an explanation of what is installed
// and what is missing.
std::expected<RuntimeLoader, std::string> find_runtime_loader();

}  // namespace sorvan::ui
