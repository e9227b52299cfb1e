/*
 * Looks up flags and option values in the argument list by plain scanning, and writes the list out
 * for messages. Single-value lookups go through value_position, and numbers through
 * parse_magnitude, which rejects overflow instead of wrapping. Words are not classed as options or
 * values, so a flag name standing as another option's value is still found.
 */
#include "main/options.h"

#include <fmt/core.h>

#include <limits>

#include "base/text.h"

namespace sorvan::app {
namespace {

// The position of the value that follows the first occurrence of name (never past the end).
std::optional<size_t> value_position(const ArgumentList& args, std::string_view name) {
  // Written as i + 1 < size because size() - 1 would wrap round on an empty list.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return i + 1;
  }
  return std::nullopt;
}

int digit_value(char c, unsigned base) {
  // Stays -1 for a character that is no digit of the base, such as 'a' in base 10.
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (base == 16 && c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (base == 16 && c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v;
}

// One or more digits of the base, nothing else, fitting limit.
std::optional<uint64_t> parse_magnitude(std::string_view digits, unsigned base, uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : digits) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, so value never exceeds limit. With limit 4294967295 and value
    // 429496729, a next digit 5 is accepted and a 6 is refused, as (limit - 6) / 10 is 429496728.
    if (value > (limit - static_cast<uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<uint64_t>(d);
  }
  return value;
}

// One leading '+' is allowed; a '-' is no digit and makes the value malformed.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t limit) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return parse_magnitude(text, 10, limit);
}

}  // namespace

bool has_flag(const ArgumentList& args, std::string_view word) {
  for (const auto& a : args) {
    if (a == word) return true;
  }
  return false;
}

// In "--width --height 720" the value of --width is "--height", which is malformed, so the width
// falls back while the height is still read as 720.
uint32_t option_u32(const ArgumentList& args, std::string_view name, uint32_t fallback) {
  const auto pos = value_position(args, name);
  if (!pos) return fallback;
  const auto v = parse_unsigned_decimal(args[*pos], std::numeric_limits<uint32_t>::max());
  return v ? static_cast<uint32_t>(*v) : fallback;
}

// Accepts decimal or 0x-prefixed text with surrounding whitespace. The sign belongs after the
// prefix: "0x-10" gives -16, while "-0x10" is rejected.
std::optional<int64_t> option_window_handle(const ArgumentList& args) {
  const auto pos = value_position(args, "--window");
  if (!pos) return std::nullopt;
  std::string_view text = base::trim_unicode_whitespace(args[*pos]);
  unsigned radix = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    radix = 16;
    text.remove_prefix(2);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative range reaches one further than the positive, so the lowest int64_t can be given.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const auto magnitude = parse_magnitude(text, radix, limit);
  if (!magnitude) return std::nullopt;
  // Negated while unsigned, because 2^63 has no positive int64_t to negate.
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> option_monitor_index(const ArgumentList& args) {
  const auto pos = value_position(args, "--monitor");
  if (!pos) return std::nullopt;
  return parse_unsigned_decimal(args[*pos], std::numeric_limits<uint64_t>::max());
}

std::optional<std::string> option_text(const ArgumentList& args, std::string_view name) {
  const auto pos = value_position(args, name);
  if (!pos) return std::nullopt;
  return args[*pos];
}

std::vector<std::string> option_texts(const ArgumentList& args, std::string_view name) {
  std::vector<std::string> values;
  // Moves on by one word, not two, so a value equal to the name is also taken as an occurrence.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) values.push_back(args[i + 1]);
  }
  return values;
}

std::string format_argument_list(const ArgumentList& args) {
  std::string out = "[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char ch : args[i]) {
      // Where char is signed, UTF-8 bytes of 0x80 and above would be negative and count as control
      // characters; as unsigned they pass through unchanged.
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{{{:x}}}", c);
          else out += ch;
      }
    }
    out += '"';
  }
  out += "]";
  return out;
}

}  // namespace sorvan::app
