add_library(sorvan_session_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/session_udp_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_coturn.cpp)
target_include_directories(sorvan_session_test_support PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sorvan_session_test_support PUBLIC sorvan_test_support Threads::Threads)

sorvan_add_gtest(whip_session_peer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_socket_test.cpp ${CMAKE_CURRENT_LIST_DIR}/session_stun_query_test.cpp
  LIBS sorvan_whip sorvan_session_test_support)

sorvan_add_gtest(whip_session_media_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_media_timing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/session_bitrate_test.cpp
  LIBS sorvan_whip)

sorvan_add_gtest(whip_session_loop_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_loop_test.cpp
  LIBS sorvan_whip)

sorvan_add_gtest(whip_session_run_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_run_test.cpp
  LIBS sorvan_whip)

sorvan_add_gtest(whip_session_peer_rtc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_peer_rtc_test.cpp
  LIBS sorvan_whip)
