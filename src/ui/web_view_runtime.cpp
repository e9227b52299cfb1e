/*
 * Works out how the web view can be started from what the caller found: the loader's path, if any,
 * and version texts read from the registry. Each text is parsed strictly, unusable ones are
 * skipped, and the highest version is kept. The resulting plan can then be turned into a message
 * explaining why there is nothing to start.
 */
#include "ui/web_view_runtime.h"

#include <fmt/core.h>

#include <charconv>

#include "base/text.h"

namespace sorvan::ui {
namespace {

constexpr size_t kMaxShownBytes = 40;

std::string shown(std::string_view text) {
  return fmt::format("\"{}\"", base::printable_excerpt(text, kMaxShownBytes));
}

}  // namespace

std::string RuntimeVersion::text() const {
  return fmt::format("{}.{}.{}.{}", fields[0], fields[1], fields[2], fields[3]);
}

std::expected<RuntimeVersion, std::string> parse_runtime_version(std::string_view text) {
  RuntimeVersion version;
  std::string_view rest = text;
  for (size_t i = 0; i < version.fields.size(); ++i) {
    const size_t dot = rest.find('.');
    const bool last = i + 1 == version.fields.size();
    // Each of the first three fields needs a dot after it and the fourth must have none: "1.2.3"
    // fails at its third field, "1.2.3.4.5" at its fourth.
    if (last != (dot == std::string_view::npos)) {
      return std::unexpected(
          fmt::format("runtime version {} does not have four fields", shown(text)));
    }
    const std::string_view field = last ? rest : rest.substr(0, dot);
    if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::unexpected(
          fmt::format("runtime version {} has a field that is not a number", shown(text)));
    }
    // The field is known to be all digits here, so only its range can fail: 4294967295 fits in
    // uint32_t, 4294967296 does not.
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), version.fields[i]);
    if (error != std::errc{} || end != field.data() + field.size()) {
      return std::unexpected(
          fmt::format("runtime version {} has a field out of range", shown(text)));
    }
    if (!last) rest.remove_prefix(dot + 1);
  }
  return version;
}

std::string RegistryLocation::label() const {
  return fmt::format("{} ({}-bit view)", root == RegistryRoot::local_machine ? "HKLM" : "HKCU",
                     view == RegistryView::bits32 ? 32 : 64);
}

std::vector<RegistryLocation> runtime_registry_locations(std::string_view client_key) {
  const std::string key(client_key);
  // Readings taken in this order settle ties in newest_installed_runtime, which keeps the earlier
  // of two equal versions.
  return {
      {RegistryRoot::local_machine, RegistryView::bits32, key},
      {RegistryRoot::local_machine, RegistryView::bits64, key},
      {RegistryRoot::current_user, RegistryView::bits32, key},
      {RegistryRoot::current_user, RegistryView::bits64, key},
  };
}

std::optional<InstalledRuntime> newest_installed_runtime(
    std::span<const RegistryReading> readings) {
  std::optional<InstalledRuntime> newest;
  for (const RegistryReading& reading : readings) {
    if (!reading.version_text) continue;
    const auto version = parse_runtime_version(*reading.version_text);
    if (!version || version->is_zero()) continue;
    if (!newest || *version > newest->version) {
      newest = InstalledRuntime{*version, reading.location};
    }
  }
  return newest;
}

LoaderPlan plan_runtime_loading(const std::optional<std::string>& loader_path,
                                std::span<const RegistryReading> readings) {
  // An existing loader settles the plan before any reading is parsed, so bad registry texts cannot
  // affect it.
  if (loader_path) return UseLoaderBesideProgram{*loader_path};
  if (auto runtime = newest_installed_runtime(readings)) {
    return RuntimeWithoutLoader{std::move(*runtime)};
  }
  return NoRuntime{};
}

std::string explain_missing_loader(const LoaderPlan& plan) {
  if (const auto* found = std::get_if<RuntimeWithoutLoader>(&plan)) {
    return fmt::format(
        "the WebView2 runtime {} is installed ({}), but {} is not beside the program; the "
        "runtime is started only through that loader",
        found->runtime.version.text(), found->runtime.location.label(), kLoaderFileName);
  }
  // Answering for this plan too lets the function accept any LoaderPlan.
  if (const auto* loader = std::get_if<UseLoaderBesideProgram>(&plan)) {
    return fmt::format("the loader {} is there", shown(loader->path));
  }
  return fmt::format(
      "no WebView2 runtime was found: {} is not beside the program and the registry names no "
      "installed Evergreen runtime",
      kLoaderFileName);
}

}  // namespace sorvan::ui
