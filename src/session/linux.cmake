find_package(OpenSSL 3 REQUIRED)

add_library(sorvan_session_linux STATIC
  local_address_posix.cpp
  udp_socket_posix.cpp
  name_resolution_posix.cpp
  turn_stream_posix.cpp
  turn_stream_openssl.cpp
)
target_link_libraries(sorvan_session_linux PRIVATE sorvan_session OpenSSL::SSL OpenSSL::Crypto)
