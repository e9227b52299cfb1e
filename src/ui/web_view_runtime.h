#pragma once

// How the window mode finds the web view's runtime on Windows, as rules without system calls:
// the version texts the runtime's installer leaves in the registry, the places it leaves them,
// and the order in which the program looks for a way to start it.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sorvan::ui {

// The product version of the runtime, "MAJOR.MINOR.BUILD.PATCH".
struct RuntimeVersion {
  std::array<uint32_t, 4> fields{};

  auto operator<=>(const RuntimeVersion&) const = default;
  bool is_zero() const { return fields == std::array<uint32_t, 4>{}; }
  std::string text() const;
};

// Four decimal numbers joined by dots, nothing else (no sign, space or empty field). Any bytes
// are a valid argument; anything else is an error that names what is wrong.
std::expected<RuntimeVersion, std::string> parse_runtime_version(std::string_view text);

// The key the runtime's updater keeps its version in: the Evergreen runtime's client id.
inline constexpr std::string_view kRuntimeClientKey =
    "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view kRuntimeVersionValue = "pv";

enum class RegistryRoot { local_machine, current_user };
enum class RegistryView { bits32, bits64 };

struct RegistryLocation {
  RegistryRoot root;
  RegistryView view;
  std::string key;

  // "HKLM (32-bit view)" and so on, for messages.
  std::string label() const;
};

// Per-machine installs first (the 32-bit view is where a 64-bit Windows keeps them), then
// per-user installs; both views of each.
std::vector<RegistryLocation> runtime_registry_locations(std::string_view client_key);

// What one location held: nothing (no key or no value), or the value's text.
struct RegistryReading {
  RegistryLocation location;
  std::optional<std::string> version_text;
};

struct InstalledRuntime {
  RuntimeVersion version;
  RegistryLocation location;
};

// The newest runtime the readings name. A missing, empty, malformed or all-zero version means
// no runtime at that location (an uninstalled runtime leaves "0.0.0.0"); of equal versions the
// first location wins.
std::optional<InstalledRuntime> newest_installed_runtime(std::span<const RegistryReading> readings);

inline constexpr std::string_view kLoaderFileName = "WebView2Loader.dll";

// The order of the search: the loader beside the program; else the installed runtime, which
// only the loader can start; else nothing.
struct UseLoaderBesideProgram {
  std::string path;
};
struct RuntimeWithoutLoader {
  InstalledRuntime runtime;
};
struct NoRuntime {};
using LoaderPlan = std::variant<UseLoaderBesideProgram, RuntimeWithoutLoader, NoRuntime>;

// `loader_path` is the loader beside the program when that file exists.
LoaderPlan plan_runtime_loading(const std::optional<std::string>& loader_path,
                                std::span<const RegistryReading> readings);

// Why the web view cannot start when the plan has no loader to call.
std::string explain_missing_loader(const LoaderPlan& plan);

}  // namespace sorvan::ui
