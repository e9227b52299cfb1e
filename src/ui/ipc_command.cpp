#include "ui/ipc_command.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace sorvan::ui {
namespace {

using nlohmann::json;

// One top-level member as its token was written: the integer/float distinction and the sign
// are kept, because the rules depend on how a number was written, not only on its value.
struct Token {
  enum class Kind { null, boolean, negative_integer, unsigned_integer, fraction, string, compound };
  Kind kind = Kind::null;
  bool boolean = false;
  int64_t negative = 0;
  uint64_t unsigned_value = 0;
  std::string text;
};

struct Member {
  std::string name;
  Token token;
};

// Collects the top-level members of one object, duplicates included, without building a
// document. Anything but an object at the top rejects the string.
class TopLevelMembers {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  std::vector<Member> members;

  bool null() { return scalar({}); }
  bool boolean(bool value) {
    Token t{.kind = Token::Kind::boolean};
    t.boolean = value;
    return scalar(std::move(t));
  }
  bool number_integer(number_integer_t value) {
    // The lexer hands non-negative literals to number_unsigned; this one was written with '-'.
    Token t{.kind = Token::Kind::negative_integer};
    t.negative = value;
    return scalar(std::move(t));
  }
  bool number_unsigned(number_unsigned_t value) {
    Token t{.kind = Token::Kind::unsigned_integer};
    t.unsigned_value = value;
    return scalar(std::move(t));
  }
  bool number_float(number_float_t, const string_t&) {
    return scalar(Token{.kind = Token::Kind::fraction});
  }
  bool string(string_t& value) {
    Token t{.kind = Token::Kind::string};
    t.text = std::move(value);
    return scalar(std::move(t));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;
    return open();
  }
  bool end_array() { return close(); }
  bool key(string_t& name) {
    if (depth_ == 1) pending_key_ = std::move(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool scalar(Token token) {
    if (depth_ == 0) return false;
    if (depth_ == 1) members.push_back({std::move(pending_key_), std::move(token)});
    return true;
  }
  bool open() {
    if (depth_ == 1)
      members.push_back({std::move(pending_key_), Token{.kind = Token::Kind::compound}});
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string pending_key_;
};

class MemberReader {
 public:
  explicit MemberReader(const std::vector<Member>& members) : members_(members) {}

  // The member must be present exactly once.
  bool absent(std::string_view name) const {
    return std::none_of(members_.begin(), members_.end(),
                        [&](const Member& m) { return m.name == name; });
  }

  const Token* only(std::string_view name) const {
    const Token* found = nullptr;
    for (const Member& m : members_) {
      if (m.name != name) continue;
      if (found != nullptr) return nullptr;
      found = &m.token;
    }
    return found;
  }

  std::optional<std::string> text(std::string_view name) const {
    const Token* t = only(name);
    if (t == nullptr || t->kind != Token::Kind::string) return std::nullopt;
    return t->text;
  }
  std::optional<bool> flag(std::string_view name) const {
    const Token* t = only(name);
    if (t == nullptr || t->kind != Token::Kind::boolean) return std::nullopt;
    return t->boolean;
  }
  std::optional<uint32_t> u32(std::string_view name) const {
    const Token* t = only(name);
    if (t == nullptr) return std::nullopt;
    if (t->kind == Token::Kind::unsigned_integer &&
        t->unsigned_value <= std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(t->unsigned_value);
    }
    if (t->kind == Token::Kind::negative_integer && t->negative == 0) return 0;  // "-0"
    return std::nullopt;
  }
  std::optional<int64_t> i64(std::string_view name) const {
    const Token* t = only(name);
    if (t == nullptr) return std::nullopt;
    if (t->kind == Token::Kind::negative_integer) return t->negative;
    if (t->kind == Token::Kind::unsigned_integer &&
        t->unsigned_value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(t->unsigned_value);
    }
    return std::nullopt;
  }

 private:
  const std::vector<Member>& members_;
};

std::optional<IpcCommand> read_start(const MemberReader& r) {
  const auto mode = r.text("mode");
  const auto handle = r.i64("handle");
  const auto pid = r.u32("pid");
  const auto room = r.text("room");
  const auto width = r.u32("width");
  const auto height = r.u32("height");
  const auto fps = r.u32("fps");
  const auto bitrate = r.u32("bitrate");
  const auto audio = r.flag("audio");
  if (!mode || !handle || !pid || !room || !width || !height || !fps || !bitrate || !audio) {
    return std::nullopt;
  }
  ipc::Start start{*mode, *handle, *pid, *room, *width, *height, *fps, *bitrate, *audio};
  // Optional members: when present, once and of the right kind.
  for (auto [name, field] :
       {std::pair{"turn", &start.turn}, std::pair{"turn_user", &start.turn_user},
        std::pair{"turn_pass", &start.turn_pass}, std::pair{"whip_url", &start.whip_url},
        std::pair{"token", &start.token}}) {
    if (r.absent(name)) continue;
    auto value = r.text(name);
    if (!value) return std::nullopt;
    *field = std::move(*value);
  }
  if (!r.absent("relay_only")) {
    const auto relay_only = r.flag("relay_only");
    if (!relay_only) return std::nullopt;
    start.relay_only = *relay_only;
  }
  return start;
}

}  // namespace

std::optional<IpcCommand> parse_ipc_command(std::string_view text) {
  // The JSON lexer takes a NUL byte for the end of its input; in valid JSON a raw NUL cannot
  // stand anywhere, so "{...}\0x" must not pass as "{...}".
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TopLevelMembers collected;
  // Strict: after the value only JSON white space (space, tab, line feed, carriage return).
  if (!json::sax_parse(text.begin(), text.end(), &collected, json::input_format_t::json, true)) {
    return std::nullopt;
  }
  const MemberReader reader(collected.members);
  const auto cmd = reader.text("cmd");
  if (!cmd) return std::nullopt;
  if (*cmd == "init") return ipc::Init{};
  if (*cmd == "refresh_sources") return ipc::RefreshSources{};
  if (*cmd == "stop") return ipc::Stop{};
  if (*cmd == "copy_text") {
    auto copied = reader.text("text");
    if (!copied) return std::nullopt;
    return ipc::CopyText{std::move(*copied)};
  }
  if (*cmd == "start") return read_start(reader);
  return std::nullopt;
}

}  // namespace sorvan::ui
