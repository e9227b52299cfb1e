/*
 * Keeps portal tokens on disk: one function picks the directory, one builds the file name, and the
 * load and save pair moves the token itself. Both directions go through valid_restore_token, so a
 * damaged file reads as no token and a bad token is never written. Failures come back as nullopt
 * or false.
 */
#include "video/restore_token_store_portal.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace sorvan::video {

std::optional<std::filesystem::path> restore_token_dir(const char* xdg_state_home,
                                                       const char* home) {
  // The base directory specification ignores a relative XDG_STATE_HOME.
  if (xdg_state_home && xdg_state_home[0] == '/')
    return std::filesystem::path(xdg_state_home) / "sorvan-native";
  if (home && home[0] == '/')
    return std::filesystem::path(home) / ".local" / "state" / "sorvan-native";
  return std::nullopt;
}

std::optional<std::filesystem::path> restore_token_dir() {
  return restore_token_dir(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

std::string restore_token_file_name(std::string_view kind, std::string_view source_name) {
  std::string name = "screencast-";
  name += kind;
  if (!source_name.empty()) name += '-';
  for (size_t i = 0; i < source_name.size(); ++i) {
    const char c = source_name[i];
    // A leading dot could make "." or ".." of a path part.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || (c == '.' && i > 0);
    name += plain ? c : '_';
  }
  name += ".token";
  return name;
}

bool valid_restore_token(std::string_view token) {
  if (token.empty() || token.size() > 512) return false;
  for (const char c : token) {
    // Bytes above 127 fail whether char is signed or not: they are either negative, so below the
    // blank, or larger than '~'.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::optional<std::string> load_restore_token(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // The read is bounded, and gcount gives what really arrived, so a short file is normal here. The
  // newline that save_restore_token appends has to be stripped before the check, which refuses
  // control characters.
  std::string text(1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!valid_restore_token(text)) return std::nullopt;
  return text;
}

bool save_restore_token(const std::filesystem::path& file, std::string_view token) {
  if (!valid_restore_token(token)) return false;
  std::error_code error;
  const std::filesystem::path dir = file.parent_path();
  std::filesystem::create_directories(dir, error);
  if (error) return false;
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  // The token is written to a sibling file and renamed over the old one, so a failed write leaves
  // the previous token in place. The inner scope closes the stream before the rename.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << token << '\n';
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace sorvan::video
