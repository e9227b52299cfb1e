pkg_check_modules(SORVAN_SOURCES_X11 REQUIRED IMPORTED_TARGET x11 xrandr)
# Wayland sessions: the compositor's outputs (wl_output, xdg-output) and the ScreenCast portal's
# offer over GDBus.
pkg_check_modules(SORVAN_SOURCES_WAYLAND REQUIRED IMPORTED_TARGET wayland-client gio-2.0)
pkg_get_variable(SORVAN_WAYLAND_PROTOCOLS wayland-protocols pkgdatadir)
find_program(SORVAN_WAYLAND_SCANNER wayland-scanner REQUIRED)
set(xdg_output_xml ${SORVAN_WAYLAND_PROTOCOLS}/unstable/xdg-output/xdg-output-unstable-v1.xml)
set(xdg_output_dir ${CMAKE_CURRENT_BINARY_DIR}/protocols)
add_custom_command(
  OUTPUT ${xdg_output_dir}/xdg-output-unstable-v1-client-protocol.h
         ${xdg_output_dir}/xdg-output-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${xdg_output_dir}
  COMMAND ${SORVAN_WAYLAND_SCANNER} client-header ${xdg_output_xml}
          ${xdg_output_dir}/xdg-output-unstable-v1-client-protocol.h
  COMMAND ${SORVAN_WAYLAND_SCANNER} private-code ${xdg_output_xml}
          ${xdg_output_dir}/xdg-output-unstable-v1-protocol.c
  DEPENDS ${xdg_output_xml})

add_library(sorvan_sources_linux STATIC
  process_name_procfs.cpp
  x_display_x11.cpp
  monitors_x11.cpp
  windows_x11.cpp
  display_session_linux.cpp
  capture_sources_linux.cpp
  outputs_wayland.cpp
  monitors_wayland.cpp
  screencast_offer_gdbus.cpp
  ${xdg_output_dir}/xdg-output-unstable-v1-protocol.c
  ${xdg_output_dir}/xdg-output-unstable-v1-client-protocol.h
)
target_include_directories(sorvan_sources_linux PRIVATE ${xdg_output_dir})
target_link_libraries(sorvan_sources_linux PRIVATE sorvan_sources PkgConfig::SORVAN_SOURCES_X11
  PkgConfig::SORVAN_SOURCES_WAYLAND)
