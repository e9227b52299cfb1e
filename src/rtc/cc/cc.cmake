# Congestion control, pacing and retransmission policy: pure logic over the RTCP model, no I/O,
# in a library of its own so that its tests and the link simulation need no transport.
file(GLOB rtc_cc_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
if(rtc_cc_sources)
  list(REMOVE_ITEM rtc_sources ${rtc_cc_sources})
endif()
add_library(sorvan_rtc_cc STATIC ${rtc_cc_sources})
target_include_directories(sorvan_rtc_cc PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sorvan_rtc_cc PUBLIC sorvan_rtc_media sorvan_base)
# sorvan_rtc is defined after this file is read; link it once the directory is done.
cmake_language(DEFER CALL target_link_libraries sorvan_rtc PUBLIC sorvan_rtc_cc)
