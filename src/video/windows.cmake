# The Direct3D 11 device, DXGI desktop duplication, Windows.Graphics.Capture and the video
# processor's conversion; encoding is Media Foundation's transforms, then OpenH264.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)

add_library(sorvan_video_windows STATIC
  d3d11_objects_win32.cpp
  gpu_device_d3d11.cpp
  desktop_duplication_dxgi.cpp
  graphics_capture_wgc.cpp
  capture_fallback_win32.cpp
  nv12_converter_d3d11.cpp
  h264_encoder_win32.cpp
  mf_encoder_mf.cpp
  openh264_encoder_openh264.cpp
  nv12_readback_d3d11.cpp
)
target_link_libraries(sorvan_video_windows PRIVATE sorvan_video PkgConfig::OPENH264
  mfplat mfuuid mf oleaut32 strmiids uuid
  PUBLIC d3d11 dxgi runtimeobject ole32 user32)
