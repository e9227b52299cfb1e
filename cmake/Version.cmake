# The program's version text: the project version and, when the sources are a git checkout of
# their own, what `git describe` says of them. The text is worked out at every build, so a new
# commit shows without configuring again; the header is rewritten only when the text changes.
if(NOT TARGET sorvan_main)
  return()
endif()

find_package(Git QUIET)
set(sorvan_version_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/version)
set(sorvan_version_header ${sorvan_version_dir}/main/version_text.h)
add_custom_target(sorvan_version_text
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DGIT=${GIT_EXECUTABLE} -DOUTPUT=${sorvan_version_header}
          -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersion.cmake
  BYPRODUCTS ${sorvan_version_header}
  COMMENT "Version text"
  VERBATIM)

add_library(sorvan_version STATIC ${PROJECT_SOURCE_DIR}/src/main/version.cpp)
target_include_directories(sorvan_version PUBLIC ${PROJECT_SOURCE_DIR}/src PRIVATE ${sorvan_version_dir})
target_link_libraries(sorvan_version PRIVATE fmt::fmt)
add_dependencies(sorvan_version sorvan_version_text)
target_link_libraries(sorvan_main PUBLIC sorvan_version)
