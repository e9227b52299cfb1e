// What the Windows web view host reads from outside: runtime versions from the registry, the
// addresses the web view names, and the page's strings. Lines of the input are registry values
// and addresses in turn; the whole input is also a page string (UTF-16) and a script.

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_input.h"
#include "ui/ipc_command.h"
#include "ui/web_view_rules.h"
#include "ui/web_view_runtime.h"

namespace ui = sorvan::ui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = sorvan::fuzz::as_text({data, size});
  const auto lines = sorvan::fuzz::split_at(text, '\n');

  // Versions: what parses writes itself back unchanged; the newest is one of the readings.
  const auto locations = ui::runtime_registry_locations(ui::kRuntimeClientKey);
  std::vector<ui::RegistryReading> readings;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto version = ui::parse_runtime_version(lines[i]);
    if (version) {
      SORVAN_FUZZ_CHECK(ui::parse_runtime_version(version->text()) == version);
    } else {
      SORVAN_FUZZ_CHECK(!version.error().empty());
    }
    readings.push_back({locations[i % locations.size()], lines[i]});
  }
  if (const auto newest = ui::newest_installed_runtime(readings)) {
    SORVAN_FUZZ_CHECK(!newest->version.is_zero());
    for (const auto& r : readings) {
      const auto v = ui::parse_runtime_version(*r.version_text);
      SORVAN_FUZZ_CHECK(!v || *v <= newest->version);
    }
  }
  (void)ui::explain_missing_loader(ui::plan_runtime_loading(std::nullopt, readings));

  // Addresses: at most one navigation passes, and only in a control page's form.
  ui::ControlPageNavigation navigation;
  navigation.expect_control_page();
  int allowed = 0;
  for (const std::string& uri : lines) {
    if (navigation.top_level(uri) == ui::NavigationDecision::allow) {
      ++allowed;
      SORVAN_FUZZ_CHECK(ui::is_control_page_uri(uri));
    }
    SORVAN_FUZZ_CHECK(navigation.frame(uri) == ui::NavigationDecision::refuse);
    SORVAN_FUZZ_CHECK(navigation.new_window(uri) == ui::NavigationDecision::refuse);
    SORVAN_FUZZ_CHECK(!navigation.accepts_message_from(uri) || ui::is_control_page_uri(uri));
  }
  SORVAN_FUZZ_CHECK(allowed <= 1);

  // Page strings as UTF-16 units: valid UTF-8 out, read as a command or dropped.
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }
  const ui::PageMessage message = ui::page_message_from_web_view(units);
  SORVAN_FUZZ_CHECK(sorvan::base::sanitize_utf8(message.text) == message.text);
  (void)ui::parse_ipc_command(message.text);

  // Scripts: whole, NUL-free UTF-16, or refused.
  const auto script = ui::script_for_web_view(text);
  SORVAN_FUZZ_CHECK(script.has_value() == (text.find('\0') == std::string_view::npos));
  if (script) SORVAN_FUZZ_CHECK(script->find(u'\0') == std::u16string::npos);
  return 0;
}
