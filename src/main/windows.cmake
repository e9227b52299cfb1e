add_library(sorvan_main_windows STATIC
  platform_banner_win32.cpp
)
target_link_libraries(sorvan_main_windows PRIVATE sorvan_main)

# The program owns no console of its own; the console modes attach to their parent's.
set(CMAKE_WIN32_EXECUTABLE ON)
