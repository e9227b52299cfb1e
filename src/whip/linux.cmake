pkg_check_modules(SORVAN_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(sorvan_whip_linux STATIC
  http_exchange_curl.cpp
)
target_link_libraries(sorvan_whip_linux PRIVATE sorvan_whip PkgConfig::SORVAN_CURL)
