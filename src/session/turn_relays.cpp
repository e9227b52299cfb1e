/*
 * Keeps a set of TURN allocations and carries datagrams between them and the session, over the
 * session's UDP socket or over a stream of their own. gather starts a client per reachable server
 * and drives them together until none is still allocating or time is up. Afterwards the caller
 * passes in UDP datagrams, polls receive_streams and runs handle_timeout, then calls flush,
 * because output waits in the clients until flush polls it. Callers name an allocation by its
 * relayed address.
 */
#include "session/turn_relays.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "session/name_resolution.h"

namespace sorvan::session {
namespace {

using rtc::turn::ClientState;

// There is no default case, so a compiler can warn when a new enumerator is not handled; udp
// leaves the switch for the last return.
rtc::turn::Transport transport_for(whip::TurnTransport transport) {
  switch (transport) {
    case whip::TurnTransport::tcp:
      return rtc::turn::Transport::tcp;
    case whip::TurnTransport::tls:
      return rtc::turn::Transport::tls;
    case whip::TurnTransport::udp:
      break;
  }
  return rtc::turn::Transport::udp;
}

constexpr size_t kReceiveBytes = 2048;
constexpr size_t kStreamReadBytes = 64 * 1024;

}  // namespace

TurnRelays TurnRelays::gather(const UdpSocket& socket, std::span<const whip::TurnServer> servers,
                              base::TimeSource& clock, std::chrono::milliseconds bound,
                              std::vector<std::string>& errors) {
  TurnRelays out;
  std::random_device entropy;
  const base::Instant start = clock.now();
  for (const whip::TurnServer& server : servers) {
    const auto endpoint = resolve_first_ipv4(server.host, server.port);
    if (!endpoint) {
      errors.push_back(fmt::format("TURN server {}: the name does not resolve to an IPv4 address",
                                   server.label()));
      continue;
    }
    std::unique_ptr<TurnStream> stream;
    if (server.transport != whip::TurnTransport::udp) {
      // Connecting takes its time from the bound shared by all servers: with 5000 ms and 1200
      // already spent, 3800 remain. The floor of 1 ms below keeps a spent budget from becoming a
      // zero or negative timeout.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(start + bound - clock.now());
      auto connected =
          TurnStream::connect(*endpoint, server.transport == whip::TurnTransport::tls, server.host,
                              std::max(left, std::chrono::milliseconds(1)));
      if (!connected) {
        errors.push_back(fmt::format("TURN server {}: {}", server.label(), connected.error()));
        continue;
      }
      stream = std::move(*connected);
    }
    rtc::turn::ClientConfig config;
    config.server = *endpoint;
    config.transport = transport_for(server.transport);
    config.username = server.username;
    config.password = server.password;
    // Two 32-bit draws fill the upper and lower halves of the seed.
    const uint64_t seed = (uint64_t{entropy()} << 32) ^ entropy();
    auto client = std::make_unique<rtc::turn::Client>(std::move(config), seed);
    client->start(clock.now());
    out.relays_.push_back(
        Relay{server.label(), *endpoint, std::move(client), std::move(stream), {}});
  }

  std::vector<uint8_t> buffer(kReceiveBytes);
  const base::Instant deadline = start + bound;
  for (;;) {
    // Flushing before the state test sends what the clients queued at their start or in the last
    // round, even when the loop then ends.
    out.flush(socket);
    // A client that has failed no longer counts as pending, so it does not hold up the others.
    const bool pending = std::any_of(out.relays_.begin(), out.relays_.end(), [](const Relay& r) {
      return r.client->state() == ClientState::allocating;
    });
    const base::Instant now = clock.now();
    if (!pending || now >= deadline) break;
    bool received = false;
    // Drains what has arrived. The socket must be non-blocking, or an empty one would stall the
    // streams, the timers and the deadline test.
    while (auto datagram = socket.receive(buffer)) {
      received = true;
      // Nothing else is expected before the offer: datagrams from elsewhere are dropped.
      (void)out.handle_datagram(now, datagram->source,
                                std::span<const uint8_t>(buffer.data(), datagram->size));
    }
    // receive_streams stands first so that short-circuiting cannot skip it when a datagram has
    // already come in.
    received = !out.receive_streams(now).empty() || received;
    for (Relay& r : out.relays_) r.client->handle_timeout(now);
    // An idle round rests briefly instead of spinning.
    if (!received) clock.sleep_for(std::chrono::milliseconds(2));
  }

  // Each relay without an allocation is removed and leaves one error. The client's own failure is
  // named before the stream's, and a timeout is reported when neither has failed.
  std::erase_if(out.relays_, [&](const Relay& r) {
    if (r.client->state() == ClientState::allocated) return false;
    if (r.client->state() == ClientState::failed) {
      errors.push_back(fmt::format("TURN: {}", r.client->failure()));
    } else if (r.stream && r.stream->failed()) {
      errors.push_back(fmt::format("TURN server {}: {}", r.label, r.stream->failure()));
    } else {
      errors.push_back(
          fmt::format("TURN server {}: no allocation within {} ms", r.label, bound.count()));
    }
    return true;
  });
  return out;
}

void TurnRelays::adopt(TurnRelays&& other) {
  for (Relay& r : other.relays_) relays_.push_back(std::move(r));
  // The moved-from relays hold null clients, which any later loop over them would dereference.
  other.relays_.clear();
}

std::vector<RelayAllocation> TurnRelays::allocations() const {
  std::vector<RelayAllocation> out;
  for (const Relay& r : relays_) {
    const auto relayed = r.client->relayed();
    if (!relayed) continue;
    // When the client has no mapped address, the relayed address stands in for it.
    const auto mapped = r.client->mapped().value_or(*relayed);
    out.push_back(RelayAllocation{*relayed, mapped, r.client->config().transport});
  }
  return out;
}

bool TurnRelays::is_server(const rtc::SocketAddress& source) const {
  // Relays with a stream are left out: their traffic does not come through the UDP socket.
  return std::any_of(relays_.begin(), relays_.end(),
                     [&](const Relay& r) { return !r.stream && r.server == source; });
}

// The pointer refers into relays_, so use it at once and do not keep it across a change to the
// list. A relay without an allocation has an empty relayed address and cannot match.
TurnRelays::Relay* TurnRelays::relay_for(const rtc::SocketAddress& relayed) {
  for (Relay& r : relays_) {
    if (r.client->relayed() == relayed) return &r;
  }
  return nullptr;
}

bool TurnRelays::is_relayed(const rtc::SocketAddress& local) const {
  return std::any_of(relays_.begin(), relays_.end(),
                     [&](const Relay& r) { return r.client->relayed() == local; });
}

// Besides an unknown source, nullopt can mean that the client took in a message without data for
// the session; is_server tells the two apart. A returned datagram carries the relayed address as
// its local end.
std::optional<RelayedDatagram> TurnRelays::handle_datagram(base::Instant now,
                                                           const rtc::SocketAddress& source,
                                                           std::span<const uint8_t> bytes) {
  for (Relay& r : relays_) {
    if (r.stream || r.server != source) continue;
    auto data = r.client->handle_message(now, bytes);
    if (!data || data->peer.is_v6 || !r.client->relayed()) return std::nullopt;
    return RelayedDatagram{data->peer, *r.client->relayed(), std::move(data->data)};
  }
  return std::nullopt;
}

void TurnRelays::send(base::Instant now, const rtc::SocketAddress& relayed,
                      const rtc::SocketAddress& peer, std::span<const uint8_t> bytes) {
  if (Relay* r = relay_for(relayed)) r->client->send(now, peer, bytes);
}

void TurnRelays::bind_channel(base::Instant now, const rtc::SocketAddress& relayed,
                              const rtc::SocketAddress& peer) {
  if (Relay* r = relay_for(relayed)) r->client->bind_channel(now, peer);
}

void TurnRelays::handle_timeout(base::Instant now) {
  for (Relay& r : relays_) {
    // A client without a deadline, or with one still ahead, is left alone.
    const auto due = r.client->next_timeout();
    if (due && now >= *due) r.client->handle_timeout(now);
  }
}

void TurnRelays::flush(const UdpSocket& socket) {
  for (Relay& r : relays_) {
    while (auto bytes = r.client->poll_transmit()) {
      if (r.stream) {
        r.stream->send(*bytes);
      } else {
        (void)socket.send_to(r.server, *bytes);
      }
    }
    // Called even when the client had nothing new, so that bytes the stream still holds from
    // earlier get another chance to leave.
    if (r.stream) r.stream->flush();
  }
}

std::vector<RelayedDatagram> TurnRelays::receive_streams(base::Instant now) {
  std::vector<RelayedDatagram> out;
  std::vector<uint8_t> buffer;
  for (Relay& r : relays_) {
    if (!r.stream || r.stream->failed()) continue;
    // Sized at the first live stream, so a set with UDP relays alone allocates nothing.
    if (buffer.empty()) buffer.resize(kStreamReadBytes);
    size_t read = 0;
    // A bounded number of reads each time, so that a fast stream cannot starve the loop.
    for (int i = 0; i < 16 && r.stream->receive(buffer, read) == StreamRead::data; ++i) {
      // A read may hold part of a message or several, so the framer gathers bytes and gives out
      // whole messages. If it refuses the bytes, this relay's turn ends.
      if (!r.framer.push(std::span<const uint8_t>(buffer.data(), read))) break;
      while (auto message = r.framer.next()) {
        auto data = r.client->handle_message(now, *message);
        // Messages without usable data are skipped rather than ending the loop, since the framer
        // may hold more.
        if (!data || data->peer.is_v6 || !r.client->relayed()) continue;
        out.push_back(RelayedDatagram{data->peer, *r.client->relayed(), std::move(data->data)});
      }
    }
  }
  return out;
}

// Looks at the client, then the stream, then the framer, and gives the first failure as the
// reason. An address that no relay holds also gives nullopt, so that result alone does not prove
// the allocation exists.
std::optional<std::string> TurnRelays::lost(const rtc::SocketAddress& relayed) const {
  for (const Relay& r : relays_) {
    if (r.client->relayed() != relayed) continue;
    if (r.client->state() == ClientState::failed) {
      return fmt::format("TURN allocation lost: {}", r.client->failure());
    }
    if (r.stream && r.stream->failed()) {
      return fmt::format("TURN allocation lost: {}", r.stream->failure());
    }
    if (r.framer.failed()) {
      return std::string("TURN allocation lost: the TURN server's stream is not STUN");
    }
  }
  return std::nullopt;
}

std::optional<rtc::turn::Transport> TurnRelays::transport_of(
    const rtc::SocketAddress& relayed) const {
  for (const Relay& r : relays_) {
    if (r.client->relayed() == relayed) return r.client->config().transport;
  }
  return std::nullopt;
}

void TurnRelays::close(base::Instant now, const UdpSocket& socket) {
  // Closing comes before the flush, which sends whatever the clients queue on closing. The relays
  // stay in the list.
  for (Relay& r : relays_) r.client->close(now);
  flush(socket);
}

}  // namespace sorvan::session
