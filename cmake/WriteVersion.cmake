# cmake -DSOURCE_DIR=... -DVERSION=... [-DGIT=...] -DOUTPUT=... -P WriteVersion.cmake
cmake_minimum_required(VERSION 3.25)
# A source tree unpacked inside some other checkout must not take that checkout's description,
# hence the check that the repository's top is the source tree itself.
set(text "${VERSION}")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
    if(top STREQUAL source)
      execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} describe --tags --always --dirty
                      OUTPUT_VARIABLE described RESULT_VARIABLE status
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND NOT described STREQUAL "")
        set(text "${VERSION} (git ${described})")
      endif()
    endif()
  endif()
endif()

string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
set(content "#pragma once\n// Written at build time by cmake/WriteVersion.cmake.\n#define SORVAN_VERSION_TEXT \"${text}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
