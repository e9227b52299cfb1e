# Capture and conversion on the GPU come with the Windows media layer; until then their
# openings fail through the ordinary error paths. Encoding is Media Foundation's transforms,
# then OpenH264.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)

add_library(sorvan_video_windows STATIC
  media_unavailable_win32.cpp
  gpu_device_unavailable_win32.cpp
  frame_converter_win32.cpp
  capture_unavailable_win32.cpp
  h264_encoder_win32.cpp
  mf_encoder_mf.cpp
  openh264_encoder_openh264.cpp
)
target_link_libraries(sorvan_video_windows PRIVATE sorvan_video PkgConfig::OPENH264
  mfplat mfuuid mf ole32 oleaut32 strmiids uuid d3d11)
