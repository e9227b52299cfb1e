# WASAPI loopback comes with the Windows media layer; until then every opening fails through
# the ordinary error paths. The process tree is read from the system's process snapshot.
add_library(sorvan_audio_windows STATIC
  process_tree_toolhelp.cpp
  loopback_unavailable_win32.cpp
)
target_link_libraries(sorvan_audio_windows PRIVATE sorvan_audio)
