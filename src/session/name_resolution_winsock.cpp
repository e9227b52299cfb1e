#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>

#include "base/wide_text_win32.h"
#include "session/name_resolution.h"
#include "session/winsock_win32.h"

namespace sorvan::session {

std::optional<rtc::SocketAddress> resolve_first_ipv4(const std::string& host, uint16_t port) {
  const WinsockUse winsock;
  if (!winsock.ready()) return std::nullopt;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* raw = nullptr;
  const std::wstring wide_host = base::utf8_to_wide(host);
  if (GetAddrInfoW(wide_host.c_str(), nullptr, &hints, &raw) != 0) return std::nullopt;
  const std::unique_ptr<ADDRINFOW, decltype(&FreeAddrInfoW)> list(raw, &FreeAddrInfoW);
  for (const ADDRINFOW* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in in{};
    std::memcpy(&in, entry->ai_addr, sizeof in);
    rtc::SocketAddress out;
    std::memcpy(out.ip.data(), &in.sin_addr, 4);
    out.port = port;
    return out;
  }
  return std::nullopt;
}

}  // namespace sorvan::session
