# The tests of the Windows build. Each program is one CTest test that runs under the build's
# emulator (Wine); scripts/test-windows starts Wine, a display and a private network first.

# A static program with parameterised tests defines type_info's operator== twice.
set(sorvan_win_test_link_options -Wl,--allow-multiple-definition)

# EXCLUDE names the tests that state what the Linux layer does; the Windows layer has its own.
function(sorvan_add_win_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;EXCLUDE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_options(${name} PRIVATE ${sorvan_win_test_link_options})
  set(filter)
  if(ARG_EXCLUDE)
    list(JOIN ARG_EXCLUDE ":" excluded)
    set(filter --gtest_filter=-${excluded})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${filter})
  set_tests_properties(${name} PROPERTIES LABELS "windows;${ARG_LABELS}" TIMEOUT 300)
endfunction()

set(t ${CMAKE_CURRENT_SOURCE_DIR})

# The portable tests.
sorvan_add_win_gtest(base_tests
  SOURCES ${t}/base/text_test.cpp ${t}/base/json_test.cpp ${t}/base/bounded_channel_test.cpp
  LIBS sorvan_base)
sorvan_add_win_gtest(media_tests
  SOURCES ${t}/media/producer_contracts_test.cpp ${t}/media/video_limits_test.cpp
  LIBS sorvan_media)
sorvan_add_win_gtest(rtc_media_tests
  SOURCES
    ${t}/rtc/rtcp/rtcp_test.cpp
    ${t}/rtc/rtp/packet_fuzz_regression_test.cpp
    ${t}/rtc/rtp/packet_test.cpp
    ${t}/rtc/rtp/payload_test.cpp
    ${t}/rtc/sdp/answer_fuzz_regression_test.cpp
    ${t}/rtc/sdp/answer_test.cpp
    ${t}/rtc/sdp/candidate_test.cpp
    ${t}/rtc/sdp/fingerprint_test.cpp
    ${t}/rtc/sdp/offer_test.cpp
    ${t}/rtc/sdp/session_description_test.cpp
  LIBS sorvan_rtc_media)
sorvan_add_win_gtest(rtc_tests
  SOURCES
    ${t}/rtc/cc/delay_based_test.cpp
    ${t}/rtc/cc/estimator_test.cpp
    ${t}/rtc/cc/feedback_adapter_test.cpp
    ${t}/rtc/cc/link_simulation_test.cpp
    ${t}/rtc/cc/pacer_test.cpp
    ${t}/rtc/cc/peer_congestion_test.cpp
    ${t}/rtc/dtls/transport_test.cpp
    ${t}/rtc/ice/agent_test.cpp
    ${t}/rtc/peer/peer_loopback_test.cpp
    ${t}/rtc/peer/tiny_answerer.cpp
    ${t}/rtc/srtp/session_test.cpp
    ${t}/rtc/stun/message_test.cpp
  LIBS sorvan_rtc)
sorvan_add_win_gtest(sources_rules_tests
  SOURCES ${t}/sources/monitor_order_test.cpp ${t}/sources/window_rules_test.cpp
  LIBS sorvan_sources)
sorvan_add_win_gtest(capture_rules_tests SOURCES ${t}/capture/capture_rules_test.cpp
  LIBS sorvan_video)
sorvan_add_win_gtest(video_rules_tests
  SOURCES
    ${t}/video/synthetic_source_test.cpp
    ${t}/video/nv12_converter_test.cpp
    ${t}/video/frame_converter_test.cpp
    ${t}/video/desktop_capture_rules_test.cpp
    ${t}/video/gpu_device_test.cpp
    ${t}/video/encoder_rules_test.cpp
    ${t}/video/mft_encoder_rules_test.cpp
    ${t}/video/mft_event_pump_test.cpp
    ${t}/video/openh264_rules_test.cpp
    ${t}/video/access_unit_test.cpp
    ${t}/video/pipeline_rules_test.cpp
  LIBS sorvan_video
  # Linux always has a software device; the Direct3D device comes with the media layer.
  EXCLUDE PreferredDevice.OpensOnThisMachine)
sorvan_add_win_gtest(audio_rules_tests
  SOURCES ${t}/audio/packet_cutter_test.cpp ${t}/audio/stream_mixer_test.cpp
          ${t}/audio/tick_schedule_test.cpp ${t}/audio/capture_loop_test.cpp
          ${t}/audio/audio_test_loop_test.cpp ${t}/audio/process_loopback_params_test.cpp
          ${t}/audio/activation_slot_test.cpp
  LIBS sorvan_audio
  # Its modes are PulseAudio's names; the WASAPI ones are checked in audio_win32_tests.
  EXCLUDE AudioTestReport.MembersInOrder)
sorvan_add_win_gtest(whip_record_tests SOURCES ${t}/whip/built_in_settings_test.cpp LIBS sorvan_whip)
sorvan_add_win_gtest(whip_url_tests SOURCES ${t}/whip/whip_url_test.cpp LIBS sorvan_whip)
sorvan_add_win_gtest(session_record_tests SOURCES ${t}/session/stream_telemetry_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(session_media_tests
  SOURCES ${t}/session/session_media_timing_test.cpp ${t}/session/session_bitrate_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(session_loop_tests SOURCES ${t}/session/session_loop_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(session_run_tests SOURCES ${t}/session/session_run_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(session_peer_rtc_tests SOURCES ${t}/session/session_peer_rtc_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(ui_core_tests
  SOURCES ${t}/ui/ipc_command_test.cpp ${t}/ui/page_scripts_test.cpp ${t}/ui/ui_controller_test.cpp
  LIBS sorvan_ui)
sorvan_add_win_gtest(main_tests SOURCES ${t}/main/options_test.cpp ${t}/main/dispatch_test.cpp
  LIBS sorvan_main)

# The Windows layer itself.
sorvan_add_win_gtest(base_win32_tests SOURCES ${t}/base/base_win32_test.cpp LIBS sorvan_base ole32)
sorvan_add_win_gtest(session_winsock_tests SOURCES ${t}/session/session_winsock_test.cpp
  LIBS sorvan_session)
sorvan_add_win_gtest(ui_window_win32_tests SOURCES ${t}/ui/main_window_win32_test.cpp
  LIBS sorvan_ui_windows LABELS window)
# WASAPI without a sound server: the driver is pointed at none, so no output exists and the
# fallbacks run to silence.
sorvan_add_win_gtest(audio_win32_tests
  SOURCES ${t}/audio/audio_win32_test.cpp ${t}/audio/wasapi_rules_win32_test.cpp LIBS sorvan_audio)
set_tests_properties(audio_win32_tests PROPERTIES ENVIRONMENT "PULSE_SERVER=unix:/nonexistent/native")
# WASAPI against a private PulseAudio daemon playing a known tone, and --test-audio with it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(audio_wasapi_pulse_tests ${t}/audio/wasapi_pulse_win32_test.cpp)
target_link_libraries(audio_wasapi_pulse_tests PRIVATE sorvan_audio GTest::gtest GTest::gtest_main)
target_include_directories(audio_wasapi_pulse_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_options(audio_wasapi_pulse_tests PRIVATE ${sorvan_win_test_link_options})
add_test(NAME audio_wasapi_pulse_win32
  COMMAND ${Python3_EXECUTABLE} ${t}/audio/wasapi_pulse_win32_test.py
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:audio_wasapi_pulse_tests>
          $<TARGET_FILE:SorvanNative>)
set_tests_properties(audio_wasapi_pulse_win32 PROPERTIES LABELS "windows;audio" TIMEOUT 180)
sorvan_add_win_gtest(video_gpu_win32_tests SOURCES ${t}/video/gpu_video_win32_test.cpp
  LIBS sorvan_video sorvan_sources LABELS window)
# The real program's benchmark on a monitor and a window: the capture fallback and its failure.
add_test(NAME video_benchmark_capture_win32
  COMMAND ${t}/video/benchmark_capture_win32_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:SorvanNative>)
set_tests_properties(video_benchmark_capture_win32 PROPERTIES LABELS "windows;window" TIMEOUT 180)
# The WebView2 host: its portable rules, then its loader search, registry reading and start-up
# without a runtime, in the real window.
sorvan_add_win_gtest(ui_web_view_rules_tests
  SOURCES ${t}/ui/web_view_runtime_test.cpp ${t}/ui/web_view_rules_test.cpp
  LIBS sorvan_ui)
sorvan_add_win_gtest(ui_web_view_win32_tests SOURCES ${t}/ui/web_view_webview2_test.cpp
  LIBS sorvan_ui_windows LABELS window)
# Its readers of outside text, replayed from the stored inputs as the other fuzz targets are.
add_executable(web_view_fuzz ${t}/fuzz/web_view_fuzz.cpp ${t}/fuzz/replay_main.cpp)
target_link_libraries(web_view_fuzz PRIVATE sorvan_ui)
target_include_directories(web_view_fuzz PRIVATE ${t}/fuzz ${t})
add_test(NAME fuzz_replay_web_view COMMAND web_view_fuzz Z:${t}/fuzz/corpus/web_view)
set_tests_properties(fuzz_replay_web_view PROPERTIES LABELS "windows;fuzz" TIMEOUT 300)
# The real program's runtime search against registry keys it finds in a Wine prefix of its own.
add_test(NAME ui_runtime_search_win32
  COMMAND ${t}/ui/runtime_search_win32_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:SorvanNative>)
set_tests_properties(ui_runtime_search_win32 PROPERTIES LABELS "windows;window" TIMEOUT 180)
# Media Foundation's encoders where the system has them, else OpenH264, on the real converter.
sorvan_add_win_gtest(video_encoder_win32_tests SOURCES ${t}/video/h264_encoder_win32_test.cpp
  LIBS sorvan_video)
# Pictures held in a device texture reach the memory encoders through a staging copy.
sorvan_add_win_gtest(video_readback_d3d11_tests SOURCES ${t}/video/nv12_readback_d3d11_test.cpp
  LIBS sorvan_video sorvan_video_windows d3d11)
# The encoded stream decoded outside Wine, by the host's libavcodec.
add_executable(encode_h264_file_win32 ${t}/video/encode_h264_file_win32.cpp)
target_link_libraries(encode_h264_file_win32 PRIVATE sorvan_video)
add_test(NAME video_encode_decode_win32
  COMMAND ${t}/video/encode_decode_win32_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:encode_h264_file_win32>)
set_tests_properties(video_encode_decode_win32 PROPERTIES LABELS "windows;video" TIMEOUT 300)

# The HTTP client against a scripted answerer on loopback (plain and TLS).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_executable(whip_winhttp_tests ${t}/whip/whip_winhttp_test.cpp)
target_link_libraries(whip_winhttp_tests PRIVATE sorvan_whip GTest::gtest GTest::gtest_main)
target_include_directories(whip_winhttp_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_options(whip_winhttp_tests PRIVATE ${sorvan_win_test_link_options})
add_test(NAME whip_winhttp_tests
  COMMAND ${t}/whip/with_answerer.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:whip_winhttp_tests> --gtest_brief=1)
set_tests_properties(whip_winhttp_tests PROPERTIES LABELS "windows;whip" TIMEOUT 300)

# The real program's benchmark mode falls back to OpenH264 where no transform opens (Wine).
add_test(NAME video_benchmark_encode_win32
  COMMAND ${Python3_EXECUTABLE} ${t}/video/benchmark_encode_win32_test.py
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:SorvanNative>)
set_tests_properties(video_benchmark_encode_win32 PROPERTIES LABELS "windows;video" TIMEOUT 180)

# The real program lists exactly the windows the rules admit, made by a helper of known titles,
# sizes and styles, on the test's display.
add_executable(test_windows_win32 ${t}/sources/test_windows_win32.cpp)
target_link_options(test_windows_win32 PRIVATE -municode)
add_test(NAME sources_list_win32
  COMMAND ${Python3_EXECUTABLE} ${t}/sources/list_sources_win32_test.py
          ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:SorvanNative>
          $<TARGET_FILE:test_windows_win32>)
set_tests_properties(sources_list_win32 PROPERTIES LABELS "windows;window" TIMEOUT 120)

# The real program's command line, texts and statuses.
add_test(NAME main_cli_win32
  COMMAND ${t}/main/cli_win32_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:SorvanNative>)
set_tests_properties(main_cli_win32 PROPERTIES LABELS "windows;window" TIMEOUT 180)

# The session's signalling half of a push: POST of the offer, the scripted answer accepted, and
# the DELETE of the resource at the end (media comes with the Windows media layer).
add_test(NAME session_push_signalling_win32
  COMMAND ${t}/whip/with_answerer.sh ${Python3_EXECUTABLE}
          ${t}/session/push_signalling_win32_test.py ${CMAKE_CROSSCOMPILING_EMULATOR}
          $<TARGET_FILE:SorvanNative>)
set_tests_properties(session_push_signalling_win32 PROPERTIES LABELS "windows;whip" TIMEOUT 180)

# Every stored input that once broke a reader of outside bytes, replayed by the Windows build
# too (its stack and C runtime differ). The HTTP wire target needs the Linux client.
foreach(name stun_message sdp sdp_answer sdp_fields rtp_packet rtcp_compound h264_packetizer
             nv12_converter dtls_transport srtp_session ice_agent peer page_command options
             whip_url whip_answer whip_stun text system_text)
  add_executable(${name}_fuzz ${t}/fuzz/${name}_fuzz.cpp ${t}/fuzz/replay_main.cpp)
  target_link_libraries(${name}_fuzz PRIVATE sorvan_main sorvan_rtc)
  target_include_directories(${name}_fuzz PRIVATE ${t}/fuzz ${t})
  add_test(NAME fuzz_replay_${name} COMMAND ${name}_fuzz Z:${t}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS "windows;fuzz" TIMEOUT 300)
endforeach()
target_sources(peer_fuzz PRIVATE ${t}/rtc/peer/tiny_answerer.cpp)

# The real program's push of the motion source under Wine into the local room, watched by
# Debian's Chromium (tests/e2e). scripts/windows/wine-ctest gives it the namespace with only
# loopback, the display and the Wine server started inside that namespace.
find_program(NODE_EXECUTABLE node REQUIRED)
add_test(NAME e2e_push_motion_win32
  COMMAND ${NODE_EXECUTABLE} --test ${t}/e2e/push_motion_win32_test.js)
# No sound server, as on the audio tests: no output to loop back, so the push sends silence.
set_tests_properties(e2e_push_motion_win32 PROPERTIES LABELS "windows;e2e" TIMEOUT 180
  ENVIRONMENT "SORVAN_NATIVE=$<TARGET_FILE:SorvanNative>;SORVAN_NATIVE_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};PULSE_SERVER=unix:/nonexistent/native")
