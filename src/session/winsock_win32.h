#pragma once

#include <string>

namespace sorvan::session {

// Winsock is counted per use: each holder of one may make sockets.
class WinsockUse {
 public:
  WinsockUse();
  ~WinsockUse();
  WinsockUse(const WinsockUse&) = delete;
  WinsockUse& operator=(const WinsockUse&) = delete;
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

// The diagnostic form of a Winsock error code: its HRESULT and the system's message.
std::string winsock_error_text(int code);

}  // namespace sorvan::session
