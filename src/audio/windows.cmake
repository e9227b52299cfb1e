# WASAPI loopback: the process tree through the process-loopback virtual device, the whole
# system through the default render endpoint. The process tree is read from the system's
# process snapshot.
add_library(sorvan_audio_windows STATIC
  process_tree_toolhelp.cpp
  loopback_stream_wasapi.cpp
  system_loopback_wasapi.cpp
  activation_handler_wasapi.cpp
  process_loopback_wasapi.cpp
  loopback_openings_wasapi.cpp
)
target_link_libraries(sorvan_audio_windows PRIVATE sorvan_audio PUBLIC mmdevapi ole32)
