// Text the system hands over: /proc/PID/stat, exe and comm of any process (their names are
// chosen by whoever started it), window title properties (set by any X client), /proc/cpuinfo.

#include <cstdint>
#include <string>

#include "audio/process_tree.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "sources/process_name.h"
#include "sources/window_rules.h"
#include "video/gpu_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = sorvan::fuzz::as_text({data, size});

  (void)sorvan::audio::parse_stat_parent_pid(bytes);
  // Blanks and parentheses in the command name do not move the fields after it.
  const std::string stat = "4242 (" + std::string(bytes) + ") S 77 4242 4242 0 -1 4194560";
  SORVAN_FUZZ_CHECK(sorvan::audio::parse_stat_parent_pid(stat) == 77u);

  for (const std::string_view type : {"UTF8_STRING", "STRING", "COMPOUND_TEXT"}) {
    const std::string title = sorvan::sources::decode_title(type, bytes);
    SORVAN_FUZZ_CHECK(sorvan::base::sanitize_utf8(title) == title);
    SORVAN_FUZZ_CHECK(title.find('\0') == std::string::npos);
    if (type == "STRING") SORVAN_FUZZ_CHECK(title.size() <= 2 * size);
  }

  // The kernel gives the executable as an absolute path.
  const std::string text(bytes);
  for (const auto& [path, comm] :
       {std::pair<std::optional<std::string>, std::optional<std::string>>{"/" + text, std::nullopt},
        {std::nullopt, text},
        {std::string(), text}}) {
    const std::string name = sorvan::sources::process_name_from(4242, path, comm);
    SORVAN_FUZZ_CHECK(!name.empty());
    SORVAN_FUZZ_CHECK(sorvan::base::sanitize_utf8(name) == name);
  }

  const std::string adapter = sorvan::video::software_adapter_name(text);
  SORVAN_FUZZ_CHECK(!adapter.empty() && sorvan::base::sanitize_utf8(adapter) == adapter);
  return 0;
}
