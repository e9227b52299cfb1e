#pragma once

#include <string>
#include <string_view>

namespace sorvan::base {

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Any bytes to valid UTF-8: every invalid sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// Text from outside fit for one line of a terminal, a record or a page: invalid UTF-8 replaced,
// control characters (C0 but tab, DEL, C1) written as \xHH or \u00HH, and cut after
// `max_bytes` bytes of the input with "…" when longer.
std::string printable_excerpt(std::string_view bytes, size_t max_bytes);
// Whether the text holds a control character (C0, DEL or C1) or an invalid UTF-8 sequence.
bool has_control_characters(std::string_view bytes);
// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_unicode_whitespace(std::string_view utf8);
// Reads a fixed-size buffer up to its first NUL, or whole when it has none.
std::string_view up_to_nul(std::string_view buffer);

}  // namespace sorvan::base
