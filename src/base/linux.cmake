add_library(sorvan_base_linux STATIC
  clock_posix.cpp
  platform_error_posix.cpp
  program_arguments_linux.cpp
  thread_name_posix.cpp
  thread_setup_linux.cpp
)
target_link_libraries(sorvan_base_linux PRIVATE sorvan_base)
