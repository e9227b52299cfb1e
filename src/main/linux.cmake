add_library(sorvan_main_linux STATIC
  platform_banner_linux.cpp
)
target_link_libraries(sorvan_main_linux PRIVATE sorvan_main)
