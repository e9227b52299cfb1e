// Command-line arguments (NUL-separated here, as the kernel hands them over): every reader takes
// any list; a number it reads is read the same from its plain decimal or hex form.

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "fuzz_input.h"
#include "main/options.h"

namespace app = sorvan::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const app::ArgumentList args = sorvan::fuzz::split_at(sorvan::fuzz::as_text({data, size}), '\0');

  for (const std::string_view name :
       {"--fps", "--bitrate", "--width", "--height", "--seconds", "--ms", "--pid"}) {
    const uint32_t value = app::option_u32(args, name, 7);
    if (value != 7) {
      SORVAN_FUZZ_CHECK(app::option_u32({std::string(name), std::to_string(value)}, name, 7) ==
                        value);
    }
  }
  if (const auto handle = app::option_window_handle(args)) {
    SORVAN_FUZZ_CHECK(app::option_window_handle({"--window", std::to_string(*handle)}) == handle);
    if (*handle >= 0) {
      SORVAN_FUZZ_CHECK(app::option_window_handle({"--window", fmt::format("0x{:x}", *handle)}) ==
                        handle);
    }
  }
  if (const auto index = app::option_monitor_index(args)) {
    SORVAN_FUZZ_CHECK(app::option_monitor_index({"--monitor", std::to_string(*index)}) == index);
  }
  (void)app::has_flag(args, "--audio");
  (void)app::option_text(args, "--push-test");
  const auto texts = app::option_texts(args, "--window");
  SORVAN_FUZZ_CHECK(texts.size() < args.size() || texts.empty());

  // The quoted form shows every argument on one line, whatever bytes it holds.
  const std::string shown = app::format_argument_list(args);
  SORVAN_FUZZ_CHECK(shown.front() == '[' && shown.back() == ']');
  for (const char c : shown) {
    SORVAN_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  }
  return 0;
}
