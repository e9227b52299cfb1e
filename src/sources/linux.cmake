pkg_check_modules(SORVAN_SOURCES_X11 REQUIRED IMPORTED_TARGET x11 xrandr)

add_library(sorvan_sources_linux STATIC
  process_name_procfs.cpp
  x_display_x11.cpp
  monitors_x11.cpp
  windows_x11.cpp
)
target_link_libraries(sorvan_sources_linux PRIVATE sorvan_sources PkgConfig::SORVAN_SOURCES_X11)
