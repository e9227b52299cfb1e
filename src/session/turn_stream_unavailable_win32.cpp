#include "session/turn_stream.h"

namespace sorvan::session {

// TURN over UDP goes through the session socket on every system; the stream transports have no
// Winsock implementation yet.
std::expected<std::unique_ptr<TurnStream>, std::string> TurnStream::connect(
    const rtc::SocketAddress&, bool tls, const std::string&, std::chrono::milliseconds) {
  return std::unexpected(std::string(tls ? "TURN over TLS" : "TURN over TCP") +
                         " is not available on this build yet");
}

}  // namespace sorvan::session
