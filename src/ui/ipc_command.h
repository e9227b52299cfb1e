#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sorvan::ui {

// The commands the control page sends, tagged by "cmd".
namespace ipc {
struct Init {
  bool operator==(const Init&) const = default;
};
struct RefreshSources {
  bool operator==(const RefreshSources&) const = default;
};
struct CopyText {
  std::string text;
  bool operator==(const CopyText&) const = default;
};
struct Start {
  std::string mode;  // "window" selects window capture, anything else a monitor
  int64_t handle = 0;
  uint32_t pid = 0;
  std::string room;
  uint32_t width = 0;  // checked, never used: the host always streams 1920 x 1080 at 60 fps
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t bitrate = 0;
  bool audio = false;
  // The "advanced" settings, each optional on the wire (absent: blank or off).
  std::string turn;  // turn:/turns: URI
  std::string turn_user;
  std::string turn_pass;
  bool relay_only = false;
  std::string whip_url;
  std::string token;
  bool operator==(const Start&) const = default;
};
struct Stop {
  bool operator==(const Stop&) const = default;
};
}  // namespace ipc

using IpcCommand =
    std::variant<ipc::Init, ipc::RefreshSources, ipc::CopyText, ipc::Start, ipc::Stop>;

// Any byte string is a valid argument. A string that breaks any rule gives nothing: the page
// learns of it only by the missing answer.
std::optional<IpcCommand> parse_ipc_command(std::string_view text);

}  // namespace sorvan::ui
