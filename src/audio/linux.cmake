pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(sorvan_audio_linux STATIC
  process_tree_procfs.cpp
  pulse_client_pulse.cpp
  process_loopback_pulse.cpp
  system_loopback_pulse.cpp
  loopback_names_pulse.cpp
)
target_link_libraries(sorvan_audio_linux PRIVATE sorvan_audio PkgConfig::PULSE)
