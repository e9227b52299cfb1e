#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "rtc/ice/candidate.h"
#include "rtc/socket_address.h"
#include "rtc/stun/message.h"

namespace sorvan::rtc::ice {

enum class ConnectionState { new_, checking, connected, completed, disconnected, failed };
std::string_view connection_state_name(ConnectionState state);  // lower case

struct Credentials {
  std::string ufrag;
  std::string pwd;
};

struct AgentConfig {
  std::chrono::milliseconds check_pacing{50};  // Ta
  std::chrono::milliseconds initial_rto{250};
  std::chrono::milliseconds max_rto{3000};
  int max_transmissions = 9;
  std::chrono::milliseconds consent_interval{5000};  // randomised by ±20 %
  std::chrono::milliseconds consent_timeout{30000};
  // Without any working pair this long after the peer's credentials arrived, ICE fails.
  std::chrono::milliseconds connect_timeout{30000};
};

struct Transmit {
  SocketAddress source;
  SocketAddress destination;
  std::vector<uint8_t> bytes;
};

struct SelectedPair {
  SocketAddress local;  // the base we send from
  SocketAddress remote;
  // Where the peer saw our checks come from (their XOR-MAPPED-ADDRESS), once it answered one.
  std::optional<SocketAddress> mapped;
};

// A full ICE agent for one component over UDP, controlling by default (we make the offer).
// Sans I/O: STUN datagrams and time come in, datagrams to send and state changes come out.
class Agent {
 public:
  Agent(Credentials local, uint64_t tie_breaker, uint64_t random_seed, AgentConfig config = {});

  // Host candidates must not be link-local; a server-reflexive one needs a host base we have.
  // A relayed one pairs like a host candidate: its Transmits carry its address as source.
  std::expected<void, std::string> add_local_candidate(Candidate candidate);
  const std::vector<Candidate>& local_candidates() const { return local_candidates_; }
  const Credentials& local_credentials() const { return local_; }

  // The answer's credentials start the checks. A lite peer never checks us: we check it.
  void set_remote(Credentials remote, bool remote_is_lite, base::Instant now);
  void add_remote_candidate(const SocketAddress& address, uint32_t priority, CandidateType type);

  // A datagram that demultiplexed as STUN. Not ours (wrong credentials, unknown transaction)
  // is dropped silently, as RFC 8445 asks.
  void handle_stun(base::Instant now, const SocketAddress& source, const SocketAddress& destination,
                   std::span<const uint8_t> datagram);
  void handle_timeout(base::Instant now);

  std::optional<Transmit> poll_transmit();
  std::optional<ConnectionState> poll_state_change();
  std::optional<base::Instant> next_timeout() const;

  ConnectionState state() const { return state_; }
  bool controlling() const { return controlling_; }
  std::optional<SelectedPair> selected() const;
  // Whether `remote` as seen on `local` is the remote end of a pair whose check succeeded
  // (before nomination any such pair; after it only the selected one). Everything but STUN is
  // taken only from there.
  bool validated(const SocketAddress& local, const SocketAddress& remote) const;
  bool has_valid_pair() const;

 private:
  enum class PairState { waiting, in_progress, succeeded, failed };
  struct Pair {
    SocketAddress local;  // base
    uint32_t local_priority = 0;
    SocketAddress remote;
    uint32_t remote_priority = 0;
    PairState state = PairState::waiting;
    bool nominated = false;       // both sides agree on it
    bool peer_nominated = false;  // the controlling peer sent USE-CANDIDATE (we are controlled)
    bool triggered = false;
    bool valid = false;  // a check on it succeeded; a later nomination check keeps it valid
    std::optional<SocketAddress> mapped;
    // The outstanding request.
    stun::TransactionId transaction{};
    bool use_candidate = false;
    int transmissions = 0;
    std::chrono::milliseconds rto{0};
    base::Instant retransmit_at{};
  };
  struct Consent {
    stun::TransactionId transaction{};
    base::Instant sent{};
  };

  uint64_t priority_of(const Pair& pair) const;
  Pair& pair_for(const SocketAddress& local, uint32_t local_priority, const SocketAddress& remote,
                 uint32_t remote_priority);
  uint32_t local_priority_for(const SocketAddress& base) const;
  void schedule_checks(base::Instant now);
  void send_check(Pair& pair, base::Instant now, bool use_candidate);
  void retransmit(base::Instant now);
  void run_consent(base::Instant now);
  void select(Pair& pair, base::Instant now);
  void set_state(ConnectionState state);
  void handle_request(base::Instant now, const SocketAddress& source,
                      const SocketAddress& destination, const stun::Message& message,
                      std::span<const uint8_t> datagram);
  void handle_response(base::Instant now, const SocketAddress& source,
                       const SocketAddress& destination, const stun::Message& message,
                       std::span<const uint8_t> datagram);
  void send_error(const SocketAddress& from, const SocketAddress& to, const stun::Message& request,
                  uint16_t code, std::string_view reason);
  std::vector<uint8_t> request_bytes(const Pair& pair, const stun::TransactionId& id,
                                     bool use_candidate) const;
  stun::TransactionId new_transaction();
  std::chrono::milliseconds consent_jitter();

  Credentials local_;
  std::optional<Credentials> remote_;
  bool remote_lite_ = false;
  uint64_t tie_breaker_ = 0;
  bool controlling_ = true;
  AgentConfig config_;
  std::mt19937_64 random_;

  std::vector<Candidate> local_candidates_;
  std::vector<std::pair<SocketAddress, uint32_t>> remote_candidates_;  // with their priorities
  std::vector<Pair> pairs_;
  std::deque<size_t> triggered_;  // pair indices
  std::optional<size_t> selected_;
  std::optional<base::Instant> next_check_at_;
  std::optional<base::Instant> connect_deadline_;
  std::optional<base::Instant> consent_next_;
  std::optional<base::Instant> last_consent_;
  std::vector<Consent> consent_outstanding_;

  ConnectionState state_ = ConnectionState::new_;
  std::deque<ConnectionState> state_changes_;
  std::deque<Transmit> transmits_;
};

}  // namespace sorvan::rtc::ice
