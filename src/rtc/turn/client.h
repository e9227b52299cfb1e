#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "rtc/socket_address.h"
#include "rtc/stun/message.h"

namespace sorvan::rtc::turn {

// How the client reaches its server. Over a stream (TCP, or TLS over TCP) nothing is
// retransmitted and ChannelData is padded; the caller frames what it reads (StreamFramer).
enum class Transport { udp, tcp, tls };
std::string_view transport_name(Transport transport);  // "udp", "tcp", "tls"

struct ClientConfig {
  SocketAddress server;
  Transport transport = Transport::udp;
  std::string username;
  std::string password;
  std::chrono::seconds requested_lifetime{600};
  std::chrono::milliseconds initial_rto{500};
  int max_transmissions = 7;
  // Without an answer this long after a request over a stream, it failed.
  std::chrono::milliseconds stream_timeout{39500};
};

enum class ClientState { idle, allocating, allocated, failed };

// What arrived from a peer through the relay.
struct PeerData {
  SocketAddress peer;
  std::vector<uint8_t> data;
};

// Counts of what the server granted, for diagnostics and tests.
struct ClientCounters {
  uint64_t refreshes = 0;
  uint64_t permissions = 0;
  uint64_t channels = 0;
  uint64_t stale_nonces = 0;
};

// A TURN client for one allocation (UDP relay, long-term credentials). Sans I/O: messages from
// the server and time come in, messages for the server come out.
class Client {
 public:
  Client(ClientConfig config, uint64_t random_seed);

  // Sends the first Allocate.
  void start(base::Instant now);
  // One message from the server: a datagram, or one framed message of a stream. Data from a
  // peer comes back; anything else is consumed (or dropped when it is not ours).
  std::optional<PeerData> handle_message(base::Instant now, std::span<const uint8_t> bytes);
  void handle_timeout(base::Instant now);
  std::optional<base::Instant> next_timeout() const;
  // The next message for the server.
  std::optional<std::vector<uint8_t>> poll_transmit();

  // Relays `data` to `peer`: over its channel once bound, else in a Send indication. A peer
  // without a permission gets one first; what waits for it is queued (a few messages).
  void send(base::Instant now, const SocketAddress& peer, std::span<const uint8_t> data);
  // Asks for a permission for the peer's IP address, kept fresh while the allocation lives.
  void permit(base::Instant now, const SocketAddress& peer);
  // Binds a channel to the peer (its permission comes with it), kept fresh likewise.
  void bind_channel(base::Instant now, const SocketAddress& peer);
  // Ends the allocation (Refresh with lifetime 0); nothing more is sent after it.
  void close(base::Instant now);

  ClientState state() const { return state_; }
  // Why the client failed, for a person to read; never holds the password.
  const std::string& failure() const { return failure_; }
  std::optional<SocketAddress> relayed() const { return relayed_; }
  std::optional<SocketAddress> mapped() const { return mapped_; }
  std::chrono::seconds lifetime() const { return lifetime_; }
  const ClientCounters& counters() const { return counters_; }
  bool has_permission(const SocketAddress& peer) const;
  std::optional<uint16_t> channel_of(const SocketAddress& peer) const;
  const ClientConfig& config() const { return config_; }

 private:
  enum class Kind { allocate, refresh, permission, channel_bind };
  struct Transaction {
    Kind kind = Kind::allocate;
    stun::TransactionId id{};
    SocketAddress peer;
    uint16_t channel = 0;
    uint32_t lifetime = 0;
    std::vector<uint8_t> bytes;
    int transmissions = 0;
    std::chrono::milliseconds rto{0};
    base::Instant retransmit_at{};
    int retries = 0;  // after 401 or 438
  };
  struct Permission {
    SocketAddress ip;  // port 0
    bool installed = false;
    bool pending = false;
    base::Instant refresh_at{};
    std::deque<std::vector<uint8_t>> queued;  // Send indications waiting for it
  };
  struct Channel {
    SocketAddress peer;
    uint16_t number = 0;
    bool bound = false;
    bool pending = false;
    base::Instant refresh_at{};
  };

  bool reliable() const { return config_.transport != Transport::udp; }
  stun::TransactionId new_transaction();
  void begin(base::Instant now, Transaction transaction);
  std::vector<uint8_t> request_bytes(const Transaction& transaction) const;
  void send_allocate(base::Instant now, int retries);
  void send_refresh(base::Instant now, uint32_t lifetime, int retries);
  void send_permission(base::Instant now, const SocketAddress& ip, int retries);
  void send_channel_bind(base::Instant now, const Channel& channel, int retries);
  void resend(base::Instant now, const Transaction& failed_one);
  void handle_response(base::Instant now, const stun::Message& message,
                       std::span<const uint8_t> bytes);
  void on_success(base::Instant now, const Transaction& t, const stun::Message& message);
  void on_error(base::Instant now, const Transaction& t, const stun::Message& message);
  void on_gave_up(base::Instant now, const Transaction& t);
  // A permission or channel request that failed or went unanswered.
  void drop_refused_request(base::Instant now, const Transaction& t);
  void fail(std::string why);
  Permission* permission_for(const SocketAddress& peer);
  const Permission* permission_for(const SocketAddress& peer) const;
  Channel* channel_for(const SocketAddress& peer);
  std::vector<uint8_t> send_indication(const SocketAddress& peer,
                                       std::span<const uint8_t> data) const;

  ClientConfig config_;
  std::mt19937_64 random_;
  ClientState state_ = ClientState::idle;
  std::string failure_;
  std::string realm_;
  std::string nonce_;
  std::string key_;
  std::optional<SocketAddress> relayed_;
  std::optional<SocketAddress> mapped_;
  std::chrono::seconds lifetime_{0};
  std::optional<base::Instant> refresh_at_;
  bool closing_ = false;
  std::vector<Transaction> outstanding_;
  std::vector<Permission> permissions_;
  std::vector<Channel> channels_;
  uint16_t next_channel_ = 0x4000;
  std::deque<std::vector<uint8_t>> transmits_;
  ClientCounters counters_;
};

}  // namespace sorvan::rtc::turn
