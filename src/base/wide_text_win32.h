#pragma once

#include <string>
#include <string_view>

namespace sorvan::base {

// The system's UTF-16 texts as wchar_t, which is 16 bits wide on Windows.
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);

}  // namespace sorvan::base
