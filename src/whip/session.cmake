# The streaming session: peer set-up, run loop, Opus, bitrate control.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
target_sources(sorvan_whip PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ipv4_endpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_address_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/udp_socket_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/name_resolution_posix.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stun_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candidate_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opus_encoder_libopus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_timing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitrate_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_peer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_loop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turn_relays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turn_stream_posix.cpp
)
target_link_libraries(sorvan_whip PUBLIC fmt::fmt PRIVATE PkgConfig::OPUS)

# The real services behind run_session: the WebRTC stack, the video pipeline, sound capture.
target_sources(sorvan_whip PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/session_peer_rtc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_services.cpp
)
target_link_libraries(sorvan_whip PRIVATE sorvan_rtc sorvan_video sorvan_audio)
