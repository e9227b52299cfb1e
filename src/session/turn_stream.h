#pragma once

// The byte stream to a TURN server over TCP, or TLS over TCP with the server's certificate
// checked against the system's trust store (or SSL_CERT_FILE) and the server's name.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "rtc/socket_address.h"

namespace sorvan::session {

enum class StreamRead { data, nothing_waiting, closed };

class TurnStream {
 public:
  // Connects (and for TLS shakes hands) within `timeout`, then turns non-blocking. `host` is
  // the name the certificate must carry: a DNS name or the IP literal.
  static std::expected<std::unique_ptr<TurnStream>, std::string> connect(
      const rtc::SocketAddress& server, bool tls, const std::string& host,
      std::chrono::milliseconds timeout);

  virtual ~TurnStream() = default;
  // Queues one whole message and writes what the socket takes now; a full queue drops the
  // message (as a datagram would be lost), never a part of it.
  virtual void send(std::span<const uint8_t> message) = 0;
  // Writes what is queued, as far as the socket takes it.
  virtual void flush() = 0;
  // Reads what is there into `buffer`; `read` says how much.
  virtual StreamRead receive(std::span<uint8_t> buffer, size_t& read) = 0;
  virtual bool failed() const = 0;
  virtual const std::string& failure() const = 0;
};

}  // namespace sorvan::session
