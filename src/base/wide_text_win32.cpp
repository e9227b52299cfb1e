/*
 * Converts text between UTF-8 and Windows wide strings by viewing wchar_t data as UTF-16 and
 * handing the work to the base text converters.
 */
#include "base/wide_text_win32.h"

#include "base/text.h"

namespace sorvan::base {

// Both functions reinterpret one unit type as the other without changing lengths, so the sizes
// must match.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::string wide_to_utf8(std::wstring_view text) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring utf8_to_wide(std::string_view text) {
  const std::u16string wide = utf8_to_utf16(text);
  return std::wstring(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

}  // namespace sorvan::base
