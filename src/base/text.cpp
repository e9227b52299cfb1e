#include "base/text.h"

#include <array>
#include <cstdint>
#include <optional>

namespace sorvan::base {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

struct Decoded {
  char32_t cp;
  size_t length;  // bytes consumed; at least 1
};

// Decodes one code point; a malformed sequence consumes its maximal invalid prefix
// (at least one byte) and yields U+FFFD, as the Unicode "substitution of maximal subparts" asks.
Decoded decode_utf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  char32_t cp = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  size_t n = 1;
  for (size_t k = 0; k < need; ++k) {
    if (i + n >= s.size()) return {kReplacement, n};
    const auto b = static_cast<uint8_t>(s[i + n]);
    if (b < lo || b > hi) return {kReplacement, n};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++n;
  }
  return {cp, n};
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        append_utf8(out, cp);
        ++i;
      } else {
        append_utf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Decoded d = decode_utf8(text, i);
    i += d.length;
    if (d.cp >= 0x10000) {
      const char32_t v = d.cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(d.cp));
    }
  }
  return out;
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_utf8(bytes, i);
    if (d.cp == kReplacement && !(d.length == 3 && bytes.substr(i, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

std::string printable_excerpt(std::string_view bytes, size_t max_bytes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  size_t i = 0;
  while (i < bytes.size() && i < max_bytes) {
    const Decoded d = decode_utf8(bytes, i);
    if (d.cp == '\t' || (d.cp >= 0x20 && d.cp < 0x7F)) {
      out.push_back(static_cast<char>(d.cp));
    } else if (d.cp < 0x20 || d.cp == 0x7F) {
      out += "\\x";
      out.push_back(kHex[d.cp >> 4]);
      out.push_back(kHex[d.cp & 0xF]);
    } else if (d.cp >= 0x80 && d.cp <= 0x9F) {
      out += "\\u00";
      out.push_back(kHex[d.cp >> 4]);
      out.push_back(kHex[d.cp & 0xF]);
    } else if (d.cp == kReplacement) {
      append_utf8(out, kReplacement);
    } else {
      out.append(bytes.substr(i, d.length));
    }
    i += d.length;
  }
  if (i < bytes.size()) out += "\u2026";
  return out;
}

bool has_control_characters(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_utf8(bytes, i);
    if (d.cp < 0x20 || (d.cp >= 0x7F && d.cp <= 0x9F)) return true;
    if (d.cp == kReplacement && bytes.substr(i, 3) != "\xEF\xBF\xBD") return true;
    i += d.length;
  }
  return false;
}

std::string_view trim_unicode_whitespace(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    const Decoded d = decode_utf8(utf8, begin);
    if (!is_white_space(d.cp)) break;
    begin += d.length;
  }
  size_t end = begin;
  // Scan forward, remembering the end of the last non-white character.
  for (size_t i = begin; i < utf8.size();) {
    const Decoded d = decode_utf8(utf8, i);
    i += d.length;
    if (!is_white_space(d.cp)) end = i;
  }
  return utf8.substr(begin, end - begin);
}

std::string_view up_to_nul(std::string_view buffer) {
  const size_t nul = buffer.find('\0');
  return nul == std::string_view::npos ? buffer : buffer.substr(0, nul);
}

}  // namespace sorvan::base
