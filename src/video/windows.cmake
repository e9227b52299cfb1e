# Capture, conversion on the GPU and Media Foundation encoding come with the Windows media
# layer; until then every opening fails through the ordinary error paths.
add_library(sorvan_video_windows STATIC
  media_unavailable_win32.cpp
  gpu_device_unavailable_win32.cpp
  frame_converter_win32.cpp
  capture_unavailable_win32.cpp
  h264_encoder_unavailable_win32.cpp
)
target_link_libraries(sorvan_video_windows PRIVATE sorvan_video)
