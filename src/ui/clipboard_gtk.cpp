#include "ui/clipboard_gtk.h"

#include <gtk/gtk.h>

namespace sorvan::ui {

void copy_text_to_clipboard(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return;
  // UTF-8 with its length: characters beyond the Basic Multilingual Plane and NULs survive.
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

}  // namespace sorvan::ui
