add_library(sorvan_sources_windows STATIC
  process_name_win32.cpp
  monitors_win32.cpp
  windows_win32.cpp
  capture_sources_win32.cpp
)
target_link_libraries(sorvan_sources_windows PRIVATE sorvan_sources PUBLIC dxgi psapi user32)
