// Text the system hands over: /proc/PID/stat of any process (its command name is chosen by
// whoever started it) and window title properties (set by any X client).

#include <cstdint>
#include <string>

#include "audio/process_tree.h"
#include "base/text.h"
#include "fuzz_input.h"
#include "sources/window_rules.h"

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
  return 0;
}
