# The window shell (a Win32 window and its message loop) and the clipboard. The web view comes
# with the Windows media layer; until then the window mode ends with the web view's failure.
add_library(sorvan_ui_windows STATIC
  main_window_win32.cpp
  clipboard_win32.cpp
  desktop_ui_win32.cpp
)
target_link_libraries(sorvan_ui_windows PUBLIC sorvan_ui user32 gdi32 ole32)
