add_library(sorvan_session_windows STATIC
  winsock_win32.cpp
  local_address_winsock.cpp
  udp_socket_winsock.cpp
  name_resolution_winsock.cpp
  turn_stream_unavailable_win32.cpp
)
target_link_libraries(sorvan_session_windows PRIVATE sorvan_session PUBLIC ws2_32)
