#include <winsock2.h>

#include "base/platform_error_win32.h"
#include "session/winsock_win32.h"

namespace sorvan::session {

WinsockUse::WinsockUse() {
  WSADATA data{};
  ready_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockUse::~WinsockUse() {
  if (ready_) WSACleanup();
}

std::string winsock_error_text(int code) {
  return base::win32_error(static_cast<uint32_t>(code)).diagnostic();
}

}  // namespace sorvan::session
