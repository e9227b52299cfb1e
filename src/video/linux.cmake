pkg_check_modules(LIBAV REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(LIBDRM REQUIRED IMPORTED_TARGET libdrm)
# X11 monitor capture (MIT-SHM or GetImage) and window capture (XComposite), with XDamage for new
# content and XFixes for the pointer.
pkg_check_modules(SORVAN_CAPTURE_X11 REQUIRED IMPORTED_TARGET x11 xext xcomposite xfixes xdamage xrandr)
# Wayland sessions: the ScreenCast portal over GDBus and a PipeWire stream.
pkg_check_modules(SORVAN_CAPTURE_PORTAL REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 libpipewire-0.3 wayland-client)

add_library(sorvan_video_linux STATIC
  gpu_device_drm.cpp
  frame_converter_linux.cpp
  h264_encoder_libav.cpp
  x_connection_x11.cpp
  x_error_trap_x11.cpp
  x_image_x11.cpp
  x_cursor_x11.cpp
  monitor_capture_x11.cpp
  window_capture_x11.cpp
  restore_token_store_portal.cpp
  screencast_portal_gdbus.cpp
  screen_stream_pipewire.cpp
  monitor_capture_portal.cpp
  capture_fallback_linux.cpp
)
target_link_libraries(sorvan_video_linux PRIVATE sorvan_video PkgConfig::LIBAV PkgConfig::LIBDRM
  PkgConfig::SORVAN_CAPTURE_X11 PkgConfig::SORVAN_CAPTURE_PORTAL)
# PipeWire's SPA macros expand to statement expressions and compound literals, which clang's
# pedantic warnings flag at every use in our code; g++ does not.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set_source_files_properties(screen_stream_pipewire.cpp PROPERTIES COMPILE_OPTIONS
    "-Wno-gnu-statement-expression-from-macro-expansion;-Wno-c99-extensions")
endif()
