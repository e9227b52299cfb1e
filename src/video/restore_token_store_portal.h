#pragma once

// Restore tokens of the ScreenCast portal, one file per shared source in the user's state
// directory, so a second share of the same source skips the portal's dialog.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvan::video {

// $XDG_STATE_HOME/sorvan-native, else $HOME/.local/state/sorvan-native; nullopt without either.
std::optional<std::filesystem::path> restore_token_dir(const char* xdg_state_home,
                                                       const char* home);
std::optional<std::filesystem::path> restore_token_dir();

// "screencast-monitor-HEADLESS-1.token": the source's name with anything but letters, digits,
// '-', '_' and '.' written as '_'.
std::string restore_token_file_name(std::string_view kind, std::string_view source_name);

// A token as the portal gives it: 1 to 512 printable ASCII characters without blanks.
bool valid_restore_token(std::string_view token);

// The file's token, or nullopt when it is missing, unreadable or not a valid token.
std::optional<std::string> load_restore_token(const std::filesystem::path& file);
// Writes the token (creating the directory, mode 700); false on failure.
bool save_restore_token(const std::filesystem::path& file, std::string_view token);

}  // namespace sorvan::video
