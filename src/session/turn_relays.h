#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "rtc/turn/client.h"
#include "rtc/turn/wire.h"
#include "session/turn_stream.h"
#include "session/udp_socket.h"
#include "whip/turn_server.h"

namespace sorvan::session {

// A datagram a peer sent to one of our relayed addresses.
struct RelayedDatagram {
  rtc::SocketAddress peer;
  rtc::SocketAddress relayed;
  std::vector<uint8_t> data;
};

struct RelayAllocation {
  rtc::SocketAddress relayed;
  rtc::SocketAddress
      mapped;  // where the TURN server saw us; the relayed address when it did not say
  rtc::turn::Transport transport = rtc::turn::Transport::udp;
};

// The session's TURN allocations, over UDP on the session's own socket or over a TCP or TLS
// stream of their own: what comes from a TURN server goes to its client, datagrams the stack
// sends from a relayed address go through it.
class TurnRelays {
 public:
  TurnRelays() = default;

  // Allocates on each server for at most `bound`, all at once. Each server that fails adds a
  // line to `errors` (no credentials in it); the others are kept.
  static TurnRelays gather(const UdpSocket& socket, std::span<const whip::TurnServer> servers,
                           base::TimeSource& clock, std::chrono::milliseconds bound,
                           std::vector<std::string>& errors);
  // Adds the allocations of another gathering (the service's servers after the answer).
  void adopt(TurnRelays&& other);

  bool empty() const { return relays_.empty(); }
  std::vector<RelayAllocation> allocations() const;

  bool is_server(const rtc::SocketAddress& source) const;
  bool is_relayed(const rtc::SocketAddress& local) const;
  std::optional<RelayedDatagram> handle_datagram(base::Instant now,
                                                 const rtc::SocketAddress& source,
                                                 std::span<const uint8_t> bytes);
  void send(base::Instant now, const rtc::SocketAddress& relayed, const rtc::SocketAddress& peer,
            std::span<const uint8_t> bytes);
  void bind_channel(base::Instant now, const rtc::SocketAddress& relayed,
                    const rtc::SocketAddress& peer);
  void handle_timeout(base::Instant now);
  // Reads the TCP and TLS streams; what peers sent through them comes back.
  std::vector<RelayedDatagram> receive_streams(base::Instant now);
  // Sends what the clients have for their servers.
  void flush(const UdpSocket& socket);
  // Set once the allocation of `relayed` is lost (its server stopped answering, a refresh
  // was refused).
  std::optional<std::string> lost(const rtc::SocketAddress& relayed) const;
  std::optional<rtc::turn::Transport> transport_of(const rtc::SocketAddress& relayed) const;
  // Deallocates everything (best effort) and sends it.
  void close(base::Instant now, const UdpSocket& socket);

 private:
  struct Relay {
    std::string label;
    rtc::SocketAddress server;
    std::unique_ptr<rtc::turn::Client> client;
    std::unique_ptr<TurnStream> stream;  // null over UDP
    rtc::turn::StreamFramer framer;
  };
  Relay* relay_for(const rtc::SocketAddress& relayed);

  std::vector<Relay> relays_;
};

}  // namespace sorvan::session
