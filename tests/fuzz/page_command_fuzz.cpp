// Strings the control page posts to the host: any bytes give a command or nothing; a command
// written back as the page would write it reads as the same command.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <variant>

#include "fuzz_input.h"
#include "ui/ipc_command.h"

namespace ipc = sorvan::ui::ipc;
using sorvan::ui::IpcCommand;

namespace {

nlohmann::json as_page_json(const IpcCommand& command) {
  return std::visit(
      [](const auto& c) -> nlohmann::json {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, ipc::Init>) {
          return {{"cmd", "init"}};
        } else if constexpr (std::is_same_v<T, ipc::RefreshSources>) {
          return {{"cmd", "refresh_sources"}};
        } else if constexpr (std::is_same_v<T, ipc::Stop>) {
          return {{"cmd", "stop"}};
        } else if constexpr (std::is_same_v<T, ipc::CopyText>) {
          return {{"cmd", "copy_text"}, {"text", c.text}};
        } else {
          nlohmann::json start = {{"cmd", "start"},     {"mode", c.mode}, {"handle", c.handle},
                                  {"pid", c.pid},       {"room", c.room}, {"width", c.width},
                                  {"height", c.height}, {"fps", c.fps},   {"bitrate", c.bitrate},
                                  {"audio", c.audio}};
          // The advanced settings, as the page sends them: only when set.
          for (const auto& [name, value] :
               {std::pair{"turn", &c.turn}, std::pair{"turn_user", &c.turn_user},
                std::pair{"turn_pass", &c.turn_pass}, std::pair{"whip_url", &c.whip_url},
                std::pair{"token", &c.token}}) {
            if (!value->empty()) start[name] = *value;
          }
          if (c.relay_only) start["relay_only"] = true;
          return start;
        }
      },
      command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = sorvan::fuzz::as_text({data, size});
  const auto command = sorvan::ui::parse_ipc_command(text);
  if (!command) return 0;
  // Strings inside an accepted command are valid UTF-8, so writing them back cannot fail.
  const std::string written = as_page_json(*command).dump();
  const auto again = sorvan::ui::parse_ipc_command(written);
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(*again == *command);
  return 0;
}
