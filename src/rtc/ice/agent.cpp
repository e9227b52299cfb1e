/*
 * Runs ICE connectivity checks as a state machine without sockets: STUN datagrams and the time
 * come in, and queued transmits and state changes are polled out. Local and remote addresses are
 * combined into one list of pairs, which handle_timeout checks at a paced rate and handle_stun
 * moves on as requests and responses arrive. A peer's request can queue a triggered check, and a
 * succeeded check can lead to nomination, which selects one pair for good. From then on consent
 * checks on that pair decide whether the connection lives. Checks start only after set_remote,
 * since requests are signed with the peer's password.
 */
#include "rtc/ice/agent.h"

#include <fmt/format.h>

#include <algorithm>

namespace sorvan::rtc::ice {
namespace {

using std::chrono::milliseconds;

// A missing attribute reads as an empty string, so a request without USERNAME has no colon and
// handle_request drops it.
std::string text_of(const stun::Attribute* attribute) {
  if (!attribute) return {};
  return std::string(attribute->value.begin(), attribute->value.end());
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Host and relayed candidates are their own bases: checks leave from their address (a relayed
// one through its TURN server, which the caller handles). `base` of a relayed candidate is the
// server-reflexive address the TURN server saw, for the offer's related address only.
bool sends_from_itself(const Candidate& c) {
  return c.type == CandidateType::host || c.type == CandidateType::relay;
}

}  // namespace

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::new_:
      return "new";
    case ConnectionState::checking:
      return "checking";
    case ConnectionState::connected:
      return "connected";
    case ConnectionState::completed:
      return "completed";
    case ConnectionState::disconnected:
      return "disconnected";
    case ConnectionState::failed:
      return "failed";
  }
  return "new";
}

Agent::Agent(Credentials local, uint64_t tie_breaker, uint64_t random_seed, AgentConfig config)
    : local_(std::move(local)), tie_breaker_(tie_breaker), config_(config), random_(random_seed) {}

// Each rejection returns before the candidate is stored, so an error leaves the agent as it was.
std::expected<void, std::string> Agent::add_local_candidate(Candidate candidate) {
  if (candidate.address.port == 0) return std::unexpected("the candidate has no port");
  if (candidate.address.is_unspecified()) {
    return std::unexpected(
        fmt::format("{} is an unspecified address", candidate.address.ip_string()));
  }
  if (candidate.address.is_link_local()) {
    return std::unexpected(fmt::format("{} is a link-local address, which no peer can reach",
                                       candidate.address.ip_string()));
  }
  if (candidate.type == CandidateType::peer_reflexive) {
    return std::unexpected("only host, server-reflexive and relayed candidates can be added");
  }
  if (candidate.type == CandidateType::host) {
    candidate.base = candidate.address;
  } else if (candidate.type == CandidateType::server_reflexive) {
    // The host candidate has to be added before the server-reflexive one that names it as base.
    const bool has_base =
        std::any_of(local_candidates_.begin(), local_candidates_.end(), [&](const Candidate& c) {
          return c.type == CandidateType::host && c.address == candidate.base;
        });
    if (!has_base) {
      return std::unexpected(
          fmt::format("the base {} of the server-reflexive candidate is not "
                      "a host candidate",
                      candidate.base.to_string()));
    }
  }
  for (const Candidate& c : local_candidates_) {
    // The type is part of the comparison: without a NAT, a server-reflexive address may equal its
    // host address, and both are kept.
    if (c.address == candidate.address && c.type == candidate.type) {
      return std::unexpected(fmt::format("{} is already a candidate", c.address.to_string()));
    }
  }
  // Local preference: the earlier a host address was added, the more we prefer it.
  const uint16_t local_preference = static_cast<uint16_t>(65535 - local_candidates_.size());
  // Zero means "not given". Local preference is 65535 for the first candidate in the list and
  // 65534 for the second, whatever their types.
  if (candidate.priority == 0) {
    candidate.priority = candidate_priority(candidate.type, local_preference);
  }
  if (candidate.foundation.empty()) {
    candidate.foundation = std::to_string(local_candidates_.size() + 1);
  }
  local_candidates_.push_back(std::move(candidate));
  // One added after the answer (a late relayed address) pairs with what the peer offered.
  const Candidate& added = local_candidates_.back();
  // A server-reflexive candidate makes no pairs of its own, because its host base already has
  // them.
  if (sends_from_itself(added)) {
    for (const auto& [address, priority] : remote_candidates_) {
      if (address.is_v6 == added.address.is_v6)
        pair_for(added.address, added.priority, address, priority);
    }
  }
  return {};
}

// Overwrites any check time a peer's early request has set, so the first check goes out on the
// next handle_timeout at or after `now`. The connect deadline runs from here too, not from
// construction.
void Agent::set_remote(Credentials remote, bool remote_is_lite, base::Instant now) {
  remote_ = std::move(remote);
  remote_lite_ = remote_is_lite;
  // Against a lite peer we are controlling whatever happens (RFC 8445 §6.1.1).
  if (remote_lite_) controlling_ = true;
  connect_deadline_ = now + config_.connect_timeout;
  next_check_at_ = now;
  if (state_ == ConnectionState::new_) set_state(ConnectionState::checking);
}

// Gives an incoming request's destination the priority of the candidate that owns it. An address
// that belongs to none gets the host type with the lowest local preference, so it ranks below the
// known host candidates of default priority.
uint32_t Agent::local_priority_for(const SocketAddress& base) const {
  for (const Candidate& c : local_candidates_) {
    if (sends_from_itself(c) && c.address == base) return c.priority;
  }
  return candidate_priority(CandidateType::host, 0);
}

// Finds or creates the pair, so the same remote address offered twice, or first seen in a request,
// still gives one pair. An existing pair keeps the priorities it was made with. The reference is
// good only until the next new pair, since growing the vector may move its elements; triggered_
// and selected_ hold indices for that reason.
Agent::Pair& Agent::pair_for(const SocketAddress& local, uint32_t local_priority,
                             const SocketAddress& remote, uint32_t remote_priority) {
  for (Pair& p : pairs_) {
    if (p.local == local && p.remote == remote) return p;
  }
  Pair pair;
  pair.local = local;
  pair.local_priority = local_priority;
  pair.remote = remote;
  pair.remote_priority = remote_priority;
  pairs_.push_back(pair);
  return pairs_.back();
}

void Agent::add_remote_candidate(const SocketAddress& address, uint32_t priority,
                                 CandidateType /*type*/) {
  // Nothing the host cannot send a check to is paired.
  if (address.port == 0 || address.is_unspecified() || address.is_multicast() ||
      address.is_broadcast()) {
    return;
  }
  // Kept even when nothing can pair with it yet: add_local_candidate goes through this list for
  // candidates that come later.
  remote_candidates_.emplace_back(address, priority);
  // Server-reflexive local candidates pair through their base (RFC 8445 §6.1.2.4), so the
  // check list holds host bases only.
  for (const Candidate& local : local_candidates_) {
    if (!sends_from_itself(local) || local.address.is_v6 != address.is_v6) continue;
    pair_for(local.address, local.priority, address, priority);
  }
}

// The controlling side's priority goes first, so both agents rank a pair alike. It is computed at
// each comparison and not stored in the pair, because a role conflict can swap the roles midway.
uint64_t Agent::priority_of(const Pair& pair) const {
  return controlling_ ? pair_priority(pair.local_priority, pair.remote_priority)
                      : pair_priority(pair.remote_priority, pair.local_priority);
}

// Each 64-bit draw fills eight bytes, lowest byte first. A 12-byte id takes two draws and uses the
// low four bytes of the second.
stun::TransactionId Agent::new_transaction() {
  stun::TransactionId id{};
  for (size_t i = 0; i < id.size(); i += 8) {
    const uint64_t r = random_();
    for (size_t k = 0; k < 8 && i + k < id.size(); ++k)
      id[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return id;
}

// With the default interval of 5000 ms this gives 4000 to 6000 ms.
milliseconds Agent::consent_jitter() {
  std::uniform_real_distribution<double> factor(0.8, 1.2);
  return milliseconds(static_cast<int64_t>(config_.consent_interval.count() * factor(random_)));
}

// Needs remote_ to be set. The receiver's ufrag comes first in USERNAME and the receiver's
// password signs the message; handle_request expects the mirror image from the peer.
std::vector<uint8_t> Agent::request_bytes(const Pair& pair, const stun::TransactionId& id,
                                          bool use_candidate) const {
  stun::Message m;
  m.type = stun::kBindingRequest;
  m.transaction_id = id;
  m.add(stun::kUsername, bytes_of(remote_->ufrag + ":" + local_.ufrag));
  // The priority a peer-reflexive candidate learned from this check would have.
  const uint32_t prflx = (uint32_t{type_preference(CandidateType::peer_reflexive)} << 24) |
                         (pair.local_priority & 0x00FFFFFF);
  m.add(stun::kPriority, stun::encode_u32(prflx));
  m.add(controlling_ ? stun::kIceControlling : stun::kIceControlled,
        stun::encode_u64(tie_breaker_));
  if (use_candidate && controlling_) m.add(stun::kUseCandidate, {});
  return stun::serialize(m, remote_->pwd);
}

// Starts a new transaction and forgets the previous one, so a late answer to the old request no
// longer matches. `valid` is left alone: a nomination check on a working pair doesn't stop
// validated() from accepting it.
void Agent::send_check(Pair& pair, base::Instant now, bool use_candidate) {
  pair.transaction = new_transaction();
  pair.use_candidate = use_candidate;
  pair.state = PairState::in_progress;
  pair.transmissions = 1;
  pair.rto = config_.initial_rto;
  pair.retransmit_at = now + pair.rto;
  transmits_.push_back(
      Transmit{pair.local, pair.remote, request_bytes(pair, pair.transaction, use_candidate)});
}

// Sends at most one check per call and then waits for check_pacing. Triggered pairs go first, then
// the waiting pair of highest priority; a controlling agent nominates only when neither gives a
// pair.
void Agent::schedule_checks(base::Instant now) {
  if (!remote_ || !next_check_at_ || now < *next_check_at_) return;
  if (state_ == ConnectionState::failed) return;
  std::optional<size_t> chosen;
  while (!triggered_.empty() && !chosen) {
    const size_t index = triggered_.front();
    triggered_.pop_front();
    pairs_[index].triggered = false;
    // A pair already in progress is dropped from the queue, since a new check would replace the
    // transaction whose answer is still due.
    if (pairs_[index].state != PairState::in_progress) chosen = index;
  }
  if (!chosen && !selected_) {
    for (size_t i = 0; i < pairs_.size(); ++i) {
      if (pairs_[i].state != PairState::waiting) continue;
      if (!chosen || priority_of(pairs_[i]) > priority_of(pairs_[*chosen])) chosen = i;
    }
  }
  if (!chosen && controlling_ && !selected_) {
    // Nominate the best working pair: a check with USE-CANDIDATE on it.
    const bool nominating = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
      return p.state == PairState::in_progress && p.use_candidate;
    });
    if (!nominating) {
      for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].state != PairState::succeeded) continue;
        if (!chosen || priority_of(pairs_[i]) > priority_of(pairs_[*chosen])) chosen = i;
      }
    }
  }
  if (!chosen) return;
  Pair& pair = pairs_[*chosen];
  const bool nominate = controlling_ && !selected_ && pair.state == PairState::succeeded;
  // A lite peer sends no checks of its own, so towards it every check before selection carries
  // USE-CANDIDATE, and the first success selects its pair.
  send_check(pair, now, nominate || (controlling_ && remote_lite_ && !selected_));
  next_check_at_ = now + config_.check_pacing;
}

// Repeats keep their transaction id, so an answer to any of the copies counts. With the defaults
// the nine sends fall at 0, 250, 750, 1750, 3750, 6750, 9750, 12750 and 15750 ms, and the pair
// fails at 18750 ms.
void Agent::retransmit(base::Instant now) {
  for (Pair& pair : pairs_) {
    if (pair.state != PairState::in_progress || now < pair.retransmit_at) continue;
    if (pair.transmissions >= config_.max_transmissions) {
      pair.state = PairState::failed;
      pair.valid = false;
      continue;
    }
    ++pair.transmissions;
    pair.rto = std::min(pair.rto * 2, config_.max_rto);
    pair.retransmit_at = now + pair.rto;
    transmits_.push_back(Transmit{pair.local, pair.remote,
                                  request_bytes(pair, pair.transaction, pair.use_candidate)});
  }
}

void Agent::run_consent(base::Instant now) {
  if (!selected_ || state_ == ConnectionState::disconnected) return;
  // Measured from the last good answer, or from selection when there was none yet.
  if (last_consent_ && now - *last_consent_ >= config_.consent_timeout) {
    // RFC 7675 §5.1: consent is lost; nothing more is sent on the pair.
    set_state(ConnectionState::disconnected);
    return;
  }
  if (consent_next_ && now >= *consent_next_) {
    Pair& pair = pairs_[*selected_];
    const auto id = new_transaction();
    // Consent ids live outside the pair, so the pair stays succeeded while one is outstanding.
    // Unanswered ones would pile up, so past 16 the oldest is forgotten and its answer no longer
    // counts.
    consent_outstanding_.push_back(Consent{id, now});
    if (consent_outstanding_.size() > 16) consent_outstanding_.erase(consent_outstanding_.begin());
    transmits_.push_back(Transmit{pair.local, pair.remote, request_bytes(pair, id, false)});
    consent_next_ = now + consent_jitter();
  }
}

// `pair` must be an element of pairs_, as its index comes from pointer arithmetic. The first
// selection is final; later calls change nothing.
void Agent::select(Pair& pair, base::Instant now) {
  if (selected_) return;
  pair.nominated = true;
  selected_ = static_cast<size_t>(&pair - pairs_.data());
  last_consent_ = now;
  consent_next_ = now + consent_jitter();
  triggered_.clear();
  // Both changes are queued, so a caller polling them sees connected before completed, while
  // state() already says completed.
  set_state(ConnectionState::connected);
  // One component, checks on other pairs stop once one is nominated (RFC 8445 §8.1.2).
  set_state(ConnectionState::completed);
}

void Agent::set_state(ConnectionState state) {
  if (state == state_) return;
  state_ = state;
  state_changes_.push_back(state);
}

void Agent::handle_timeout(base::Instant now) {
  if (state_ == ConnectionState::failed || state_ == ConnectionState::disconnected) return;
  // Retransmission goes first: a nomination that runs out of attempts here is marked failed, and
  // schedule_checks can nominate another pair in the same call.
  retransmit(now);
  schedule_checks(now);
  run_consent(now);
  if (!selected_ && connect_deadline_ && now >= *connect_deadline_) {
    set_state(ConnectionState::failed);
  }
}

void Agent::handle_stun(base::Instant now, const SocketAddress& source,
                        const SocketAddress& destination, std::span<const uint8_t> datagram) {
  // Failed and disconnected are final: nothing is answered any more and next_timeout returns
  // nothing.
  if (state_ == ConnectionState::failed || state_ == ConnectionState::disconnected) return;
  auto message = stun::parse(datagram);
  if (!message || !stun::verify_fingerprint(datagram)) return;
  // The two class bits lie between the method bits. 0x0001 is a request, 0x0101 a success and
  // 0x0111 an error; 0x0111 gives class 0x0110 and, under the mask 0x3EEF, method 0x0001.
  const uint16_t cls = message->type & 0x0110;
  if ((message->type & 0x3EEF) != 0x0001) return;  // Binding only
  if (cls == 0x0000) {
    handle_request(now, source, destination, *message, datagram);
  } else if (cls == 0x0100 || cls == 0x0110) {
    handle_response(now, source, destination, *message, datagram);
  }
  // Indications (keep-alives) need no answer.
}

// `from` is our address and `to` the peer's, so callers pass the request's destination first.
void Agent::send_error(const SocketAddress& from, const SocketAddress& to,
                       const stun::Message& request, uint16_t code, std::string_view reason) {
  stun::Message m;
  m.type = stun::kBindingError;
  m.transaction_id = request.transaction_id;
  m.add(stun::kErrorCode, stun::encode_error_code({code, std::string(reason)}));
  transmits_.push_back(Transmit{from, to, stun::serialize(m, local_.pwd)});
}

// Works before the answer has arrived too: the peer's ufrag is compared only once known, while our
// own ufrag and password always have to match. Such an early request is answered and its pair
// queued, but our check waits for set_remote.
void Agent::handle_request(base::Instant now, const SocketAddress& source,
                           const SocketAddress& destination, const stun::Message& message,
                           std::span<const uint8_t> datagram) {
  const std::string username = text_of(message.find(stun::kUsername));
  const size_t colon = username.find(':');
  if (colon == std::string::npos || username.substr(0, colon) != local_.ufrag) return;
  if (remote_ && username.substr(colon + 1) != remote_->ufrag) return;
  if (!stun::verify_integrity(datagram, local_.pwd)) return;
  const auto priority_attribute = message.find(stun::kPriority);
  const auto remote_priority =
      priority_attribute ? stun::decode_u32(priority_attribute->value) : std::nullopt;
  if (!remote_priority) {
    send_error(destination, source, message, 400, "Bad Request");
    return;
  }

  // Role conflicts (RFC 8445 §7.3.1.1): the larger tie-breaker keeps the controlling role.
  if (const auto* theirs = message.find(stun::kIceControlling); theirs && controlling_) {
    const uint64_t other = stun::decode_u64(theirs->value).value_or(0);
    // An equal tie-breaker leaves us controlling in both branches, and a malformed one counts as
    // 0, against which ours always wins. With a lite peer we never yield, whatever the numbers.
    if (tie_breaker_ >= other || remote_lite_) {
      send_error(destination, source, message, 487, "Role Conflict");
      return;
    }
    controlling_ = false;
  } else if (const auto* theirs_c = message.find(stun::kIceControlled); theirs_c && !controlling_) {
    const uint64_t other = stun::decode_u64(theirs_c->value).value_or(0);
    if (tie_breaker_ >= other) {
      // After taking over the role the request is still answered with success, as it is after
      // yielding.
      controlling_ = true;
    } else {
      send_error(destination, source, message, 487, "Role Conflict");
      return;
    }
  }

  stun::Message response;
  response.type = stun::kBindingSuccess;
  response.transaction_id = message.transaction_id;
  response.add(stun::kXorMappedAddress,
               stun::encode_xor_mapped_address(source, message.transaction_id));
  transmits_.push_back(Transmit{destination, source, stun::serialize(response, local_.pwd)});

  // An unknown source is a peer-reflexive candidate (RFC 8445 §7.3.1.3): Chromium hides its
  // host addresses behind mDNS names, so this is how we usually learn its address.
  Pair& pair = pair_for(destination, local_priority_for(destination), source, *remote_priority);
  const size_t index = static_cast<size_t>(&pair - pairs_.data());
  // The nomination may arrive before our own check has succeeded. It is then remembered in the
  // pair, and handle_response selects the pair when the success comes.
  if (message.find(stun::kUseCandidate) && !controlling_) {
    pair.peer_nominated = true;
    if (pair.state == PairState::succeeded) select(pair, now);
  }
  if (selected_) return;
  // A failed pair gets another chance, as the peer's request shows that a path may have opened.
  // One in progress or succeeded needs no further check, and the flag keeps a pair from being
  // queued twice.
  if ((pair.state == PairState::waiting || pair.state == PairState::failed) && !pair.triggered) {
    pair.triggered = true;
    triggered_.push_back(index);
    if (!next_check_at_) next_check_at_ = now;
  }
}

void Agent::handle_response(base::Instant now, const SocketAddress& source,
                            const SocketAddress& destination, const stun::Message& message,
                            std::span<const uint8_t> datagram) {
  // Responses are signed with the password of the side that answers, hence the peer's here and
  // ours in handle_request.
  if (!remote_ || !stun::verify_integrity(datagram, remote_->pwd)) return;
  const bool success = (message.type & 0x0110) == 0x0100;

  // Consent answers are taken out first, as their ids belong to no pair. An error answer, or one
  // from another address, uses up the id without renewing consent.
  if (auto it =
          std::find_if(consent_outstanding_.begin(), consent_outstanding_.end(),
                       [&](const Consent& c) { return c.transaction == message.transaction_id; });
      it != consent_outstanding_.end()) {
    consent_outstanding_.erase(it);
    if (success && selected_ && pairs_[*selected_].remote == source) last_consent_ = now;
    return;
  }

  // A duplicate answer finds nothing here, because the first one already took the pair out of
  // in_progress.
  auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
    return p.state == PairState::in_progress && p.transaction == message.transaction_id;
  });
  if (it == pairs_.end()) return;
  Pair& pair = *it;
  // A response from elsewhere than where the request went fails the pair (RFC 8445 §7.2.5.2.1).
  if (source != pair.remote || destination != pair.local) {
    pair.state = PairState::failed;
    return;
  }
  if (!success) {
    const auto* code_attribute = message.find(stun::kErrorCode);
    const auto code =
        code_attribute ? stun::decode_error_code(code_attribute->value) : std::nullopt;
    // 487 means both sides claimed the same role. We switch, and the pair is queued again; its
    // next check has a new transaction and is built with our role at that time. Any other error
    // fails the pair.
    if (code && code->code == 487 && !remote_lite_) {
      controlling_ = !controlling_;
      pair.state = PairState::waiting;
      if (!pair.triggered) {
        pair.triggered = true;
        triggered_.push_back(static_cast<size_t>(&pair - pairs_.data()));
      }
      return;
    }
    pair.state = PairState::failed;
    return;
  }
  pair.state = PairState::succeeded;
  pair.valid = true;
  if (const auto* mapped = message.find(stun::kXorMappedAddress)) {
    if (auto address = stun::decode_xor_mapped_address(mapped->value, message.transaction_id)) {
      pair.mapped = *address;
    }
  }
  // The controlling side selects on the answer to its own USE-CANDIDATE check, the controlled side
  // on a success for a pair the peer has nominated.
  if ((controlling_ && pair.use_candidate) || (!controlling_ && pair.peer_nominated)) {
    select(pair, now);
  } else if (controlling_ && !next_check_at_) {
    next_check_at_ = now;
  }
}

// Hands out one datagram per call in the order queued; one call into the agent may queue several,
// so poll until it returns nothing.
std::optional<Transmit> Agent::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  Transmit t = std::move(transmits_.front());
  transmits_.pop_front();
  return t;
}

std::optional<ConnectionState> Agent::poll_state_change() {
  if (state_changes_.empty()) return std::nullopt;
  const ConnectionState s = state_changes_.front();
  state_changes_.pop_front();
  return s;
}

// The earliest moment at which handle_timeout should run. It depends on state that the other calls
// change, so ask again after each of them.
std::optional<base::Instant> Agent::next_timeout() const {
  if (state_ == ConnectionState::failed || state_ == ConnectionState::disconnected) {
    return std::nullopt;
  }
  std::optional<base::Instant> earliest;
  const auto consider = [&](std::optional<base::Instant> t) {
    if (t && (!earliest || *t < *earliest)) earliest = t;
  };
  for (const Pair& p : pairs_) {
    if (p.state == PairState::in_progress) consider(p.retransmit_at);
  }
  if (remote_ && next_check_at_) {
    // After selection, waiting and succeeded pairs no longer count as work, because
    // schedule_checks passes over them.
    const bool work = !triggered_.empty() ||
                      (!selected_ && std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
                        return p.state == PairState::waiting || p.state == PairState::succeeded;
                      }));
    if (work) consider(next_check_at_);
  }
  // The connect deadline and the consent times replace each other: the first counts until a pair
  // is selected, the others after that.
  if (selected_) {
    consider(consent_next_);
    if (last_consent_) consider(*last_consent_ + config_.consent_timeout);
  } else {
    consider(connect_deadline_);
  }
  return earliest;
}

std::optional<SelectedPair> Agent::selected() const {
  if (!selected_) return std::nullopt;
  const Pair& pair = pairs_[*selected_];
  return SelectedPair{pair.local, pair.remote, pair.mapped};
}

// Selection narrows this to a single pair: other pairs that had succeeded are refused from then
// on. Both addresses have to match.
bool Agent::validated(const SocketAddress& local, const SocketAddress& remote) const {
  if (state_ == ConnectionState::failed) return false;
  if (selected_) return pairs_[*selected_].local == local && pairs_[*selected_].remote == remote;
  return std::any_of(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
    return p.valid && p.local == local && p.remote == remote;
  });
}

bool Agent::has_valid_pair() const {
  return std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.valid; });
}

}  // namespace sorvan::rtc::ice
