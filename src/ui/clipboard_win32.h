#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace sorvan::ui {

// Puts the text on the clipboard as CF_UNICODETEXT, owned by `owner`; best effort, nothing is
// reported.
void copy_text_to_clipboard(HWND owner, const std::string& text);
// The clipboard's CF_UNICODETEXT as UTF-8, if it holds any.
std::optional<std::string> clipboard_text(HWND owner);

}  // namespace sorvan::ui
