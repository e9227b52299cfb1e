add_library(sorvan_whip_windows STATIC
  http_exchange_winhttp.cpp
  test_trust_win32.cpp
)
target_link_libraries(sorvan_whip_windows PRIVATE sorvan_whip PUBLIC winhttp crypt32)
