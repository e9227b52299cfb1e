#include "session/local_address.h"

namespace sorvan::session {

bool usable_outgoing_address(const rtc::SocketAddress& address) {
  return !address.is_unspecified() && !address.is_loopback();
}

}  // namespace sorvan::session
