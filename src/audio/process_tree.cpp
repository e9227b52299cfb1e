#include "audio/process_tree.h"

#include <charconv>

namespace sorvan::audio {
namespace {

// Deeper chains than this are not real process trees; it also ends a cycle in the lookup.
constexpr int kMaxTreeDepth = 4096;

}  // namespace

std::optional<uint32_t> parse_stat_parent_pid(std::string_view stat_text) {
  const size_t close = stat_text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_text.substr(close + 1);
  // " S 1234 ...": the state letter, then the parent id.
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  rest.remove_prefix(3);
  uint32_t parent = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  if (end != rest.data() + rest.size() && *end != ' ' && *end != '\n') return std::nullopt;
  return parent;
}

bool is_in_process_tree(uint32_t root, uint32_t pid, const ParentLookup& parent_of) {
  if (root == 0) return false;
  for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
    if (pid == root) return true;
    if (pid <= 1) return false;
    const std::optional<uint32_t> parent = parent_of(pid);
    if (!parent || *parent == pid) return false;
    pid = *parent;
  }
  return false;
}

}  // namespace sorvan::audio
