pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)

# Capture and conversion on the GPU come with the Windows media layer; until then their
# openings fail through the ordinary error paths.
add_library(sorvan_video_windows STATIC
  media_unavailable_win32.cpp
  gpu_device_unavailable_win32.cpp
  frame_converter_win32.cpp
  capture_unavailable_win32.cpp
)
target_link_libraries(sorvan_video_windows PRIVATE sorvan_video)

# Encoding: Media Foundation's transforms, then OpenH264.
target_sources(sorvan_video_windows PRIVATE
  h264_encoder_win32.cpp
  mf_encoder_mf.cpp
  openh264_encoder_openh264.cpp
  nv12_readback_d3d11.cpp
)
target_link_libraries(sorvan_video_windows PRIVATE PkgConfig::OPENH264
  mfplat mfuuid mf ole32 oleaut32 strmiids uuid d3d11)
