#pragma once

#include <string>

namespace sorvan::ui {

// Puts the text on the desktop clipboard as text; best effort, nothing is reported. Needs GTK
// initialised and its loop running on this thread for other programs to read it.
void copy_text_to_clipboard(const std::string& text);

}  // namespace sorvan::ui
