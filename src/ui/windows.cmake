# The window shell (a Win32 window and its message loop), the clipboard and the WebView2 web
# view host. The loader is found at run time, beside the program.
add_library(sorvan_ui_windows STATIC
  main_window_win32.cpp
  clipboard_win32.cpp
  desktop_ui_win32.cpp
  webview2_loader_win32.cpp
  web_view_webview2.cpp
)
target_link_libraries(sorvan_ui_windows PUBLIC sorvan_ui user32 gdi32 ole32 advapi32)
