add_library(sorvan_base_windows STATIC
  clock_win32.cpp
  platform_error_win32.cpp
  wide_text_win32.cpp
  program_arguments_win32.cpp
  thread_name_win32.cpp
  thread_setup_win32.cpp
)
target_link_libraries(sorvan_base_windows PRIVATE sorvan_base PUBLIC ole32 runtimeobject shell32
  user32)
