pkg_check_modules(SORVAN_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

# The window shell and web view host; its headers name GTK types.
add_library(sorvan_ui_linux STATIC
  desktop_ui_gtk.cpp
  web_view_webkitgtk.cpp
  clipboard_gtk.cpp
)
target_link_libraries(sorvan_ui_linux PUBLIC sorvan_ui PkgConfig::SORVAN_GTK)
