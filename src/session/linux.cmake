add_library(sorvan_session_linux STATIC
  local_address_posix.cpp
  udp_socket_posix.cpp
  name_resolution_posix.cpp
)
target_link_libraries(sorvan_session_linux PRIVATE sorvan_session)
