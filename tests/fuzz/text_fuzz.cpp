// Text decoding of outside bytes (titles, HTTP bodies, names): every function takes any bytes;
// the UTF-8 out is valid, and the UTF-16 and UTF-8 paths replace the same sequences.

#include <cstdint>
#include <string>

#include "base/text.h"
#include "fuzz_input.h"

namespace base = sorvan::base;

namespace {

// An independent strict check (RFC 3629): no overlong forms, no surrogates, at most U+10FFFF.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<uint8_t>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto bytes = sorvan::fuzz::as_text({data, size});

  const std::string clean = base::sanitize_utf8(bytes);
  SORVAN_FUZZ_CHECK(valid_utf8(clean));
  SORVAN_FUZZ_CHECK(base::sanitize_utf8(clean) == clean);
  if (valid_utf8(bytes)) SORVAN_FUZZ_CHECK(clean == bytes);

  // One printable line: valid UTF-8, no control character but tab, bounded by the cut.
  const std::string shown = base::printable_excerpt(bytes, 64);
  SORVAN_FUZZ_CHECK(valid_utf8(shown));
  std::string without_tabs = shown;
  std::erase(without_tabs, '\t');
  SORVAN_FUZZ_CHECK(!base::has_control_characters(without_tabs));
  // At most 67 bytes are read (a character is not split), none grows beyond 4 bytes per byte.
  SORVAN_FUZZ_CHECK(shown.size() <= 4 * 67 + 3);
  if (!valid_utf8(bytes)) SORVAN_FUZZ_CHECK(base::has_control_characters(bytes));

  const std::u16string wide = base::utf8_to_utf16(bytes);
  SORVAN_FUZZ_CHECK(base::utf16_to_utf8(wide) == clean);

  // The same bytes read as UTF-16 code units, unpaired surrogates included.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  const std::string narrow = base::utf16_to_utf8(units);
  SORVAN_FUZZ_CHECK(valid_utf8(narrow));
  const std::u16string back = base::utf8_to_utf16(narrow);
  SORVAN_FUZZ_CHECK(back.size() == units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    const bool surrogate = units[i] >= 0xD800 && units[i] <= 0xDFFF;
    SORVAN_FUZZ_CHECK(back[i] == units[i] || (surrogate && back[i] == 0xFFFD));
  }

  const auto trimmed = base::trim_unicode_whitespace(bytes);
  SORVAN_FUZZ_CHECK(base::trim_unicode_whitespace(trimmed) == trimmed);
  SORVAN_FUZZ_CHECK(trimmed.data() >= bytes.data() &&
                    trimmed.data() + trimmed.size() <= bytes.data() + bytes.size());
  const auto upto = base::up_to_nul(bytes);
  SORVAN_FUZZ_CHECK(upto.find('\0') == std::string_view::npos && bytes.starts_with(upto));
  return 0;
}
