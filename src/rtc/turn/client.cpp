/*
 * Runs one TURN allocation as a state machine without sockets or timers of its own. Requests
 * become Transactions in outstanding_, and their bytes go to transmits_, which the caller empties
 * with poll_transmit(). Answers enter through handle_message(), are matched by transaction id and
 * end in on_success() or on_error(). handle_timeout() retransmits or gives up on the unanswered
 * ones and renews the allocation, its permissions and its channels. start() has to come first,
 * because messages and timeouts are ignored while idle; after each call the caller polls for
 * output and rearms its timer from next_timeout().
 */
#include "rtc/turn/client.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "rtc/turn/wire.h"

namespace sorvan::rtc::turn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Permissions last 300 s and channels 600 s on the server (RFC 8656 §9, §12); both are renewed
// a minute early.
constexpr seconds kPermissionRefresh{240};
constexpr seconds kChannelRefresh{540};
constexpr size_t kMaxQueuedPerPermission = 16;
// Compared with Transaction::retries, which grows by one with each resend. An Allocate spends its
// first on the 401 challenge and can then follow two stale nonces; a request begun with the key in
// hand can follow three.
constexpr int kMaxAuthRetries = 3;

// The server's reason phrase goes into a message line: one line of valid UTF-8, as short as
// the phrase may be (128 characters).
std::string readable_reason(std::string_view phrase) {
  constexpr size_t kMaxBytes = 4 * 128;
  // The cut comes before the sanitizing, so a multi-byte character split at byte 512 reaches
  // sanitize_utf8 as a broken sequence instead of ending up in the message.
  std::string text = base::sanitize_utf8(phrase.substr(0, std::min(phrase.size(), kMaxBytes)));
  for (char& c : text) {
    // Where char is signed, the bytes of a multi-byte character are negative and would pass the `<
    // 0x20` test. The cast keeps them at 0x80 or above, so just control characters and DEL become
    // spaces.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return text;
}

// A server may echo what it was sent in its reason phrase; the password never reaches a message.
std::string without_secret(const std::string& text, std::string_view secret) {
  // An empty secret would match at `from` without moving it forward, and the loop below would
  // never end.
  if (secret.empty()) return text;
  std::string out;
  size_t from = 0;
  // With the secret "key", "bad key 7" becomes "bad (hidden) 7".
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
    out.append(text, from, at - from).append("(hidden)");
    from = at + secret.size();
  }
  out.append(text, from);
  // The mark and its neighbours could spell the password again: then those letters go too
  // (each pass shortens the text, so this ends).
  for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret))
    out.erase(at, secret.size());
  return out;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// A missing attribute and an empty one give the same result, so a caller that must tell them apart
// tests the pointer first, as on_error() does.
std::string text_of(const stun::Attribute* attribute) {
  if (!attribute) return {};
  return std::string(attribute->value.begin(), attribute->value.end());
}

// Permissions are held per IP address: ports 5000 and 6000 of one host map to the same entry.
// Channels, in contrast, compare the full address with its port.
SocketAddress ip_only(const SocketAddress& a) {
  SocketAddress out = a;
  out.port = 0;
  return out;
}

}  // namespace

std::string_view transport_name(Transport transport) {
  switch (transport) {
    case Transport::udp:
      return "udp";
    case Transport::tcp:
      return "tcp";
    case Transport::tls:
      return "tls";
  }
  return "udp";
}

// Nothing is queued until start(). Equal seeds give equal sequences of transaction ids, so a run
// can be repeated.
Client::Client(ClientConfig config, uint64_t random_seed)
    : config_(std::move(config)), random_(random_seed) {}

// Each 64-bit draw fills eight bytes, lowest byte first. For STUN's 12-byte id the second draw
// supplies just four, and the inner bound stops it there.
stun::TransactionId Client::new_transaction() {
  stun::TransactionId id{};
  for (size_t i = 0; i < id.size(); i += 8) {
    const uint64_t r = random_();
    for (size_t k = 0; k < 8 && i + k < id.size(); ++k)
      id[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  return id;
}

// t.id must be set already, since it goes into the header and into the XOR encoding of the peer
// address. The realm, nonce and key are those held at the moment of the call, so a request has to
// be built anew once the nonce changes.
std::vector<uint8_t> Client::request_bytes(const Transaction& t) const {
  stun::Message m;
  m.transaction_id = t.id;
  switch (t.kind) {
    case Kind::allocate:
      m.type = message_type(kAllocate, kRequest);
      m.add(kRequestedTransport, {kTransportUdp, 0, 0, 0});
      if (config_.requested_lifetime.count() > 0) {
        m.add(kLifetime,
              stun::encode_u32(static_cast<uint32_t>(config_.requested_lifetime.count())));
      }
      break;
    case Kind::refresh:
      m.type = message_type(kRefresh, kRequest);
      m.add(kLifetime, stun::encode_u32(t.lifetime));
      break;
    case Kind::permission:
      m.type = message_type(kCreatePermission, kRequest);
      m.add(kXorPeerAddress, stun::encode_xor_mapped_address(t.peer, t.id));
      break;
    case Kind::channel_bind:
      m.type = message_type(kChannelBind, kRequest);
      m.add(kChannelNumber, encode_channel_number(t.channel));
      m.add(kXorPeerAddress, stun::encode_xor_mapped_address(t.peer, t.id));
      break;
  }
  // The first Allocate goes without credentials: the server answers with its realm and nonce.
  if (key_.empty()) return stun::serialize(m, std::nullopt);
  // serialize() receives the finished message together with the key, so these attributes have to
  // be added before it runs.
  m.add(stun::kUsername, bytes_of(config_.username));
  m.add(kRealm, bytes_of(realm_));
  m.add(kNonce, bytes_of(nonce_));
  return stun::serialize(m, key_);
}

// Gives the transaction its id, then its bytes, then its first deadline. One copy of the bytes
// goes out and the other stays in outstanding_, so that a retransmission repeats the same id and
// can be matched by an answer to either copy.
void Client::begin(base::Instant now, Transaction t) {
  t.id = new_transaction();
  t.bytes = request_bytes(t);
  t.transmissions = 1;
  // Over a stream this is the whole time allowed for an answer; over UDP it is just the first of
  // several growing waits.
  t.rto = reliable() ? config_.stream_timeout : config_.initial_rto;
  t.retransmit_at = now + t.rto;
  transmits_.push_back(t.bytes);
  outstanding_.push_back(std::move(t));
}

void Client::send_allocate(base::Instant now, int retries) {
  Transaction t;
  t.kind = Kind::allocate;
  t.retries = retries;
  begin(now, std::move(t));
}

void Client::send_refresh(base::Instant now, uint32_t lifetime, int retries) {
  Transaction t;
  t.kind = Kind::refresh;
  t.lifetime = lifetime;
  t.retries = retries;
  begin(now, std::move(t));
}

// `ip` is expected with port 0, as stored in Permission::ip: busy() in handle_timeout() compares
// the two directly.
void Client::send_permission(base::Instant now, const SocketAddress& ip, int retries) {
  Transaction t;
  t.kind = Kind::permission;
  t.peer = ip;
  t.retries = retries;
  begin(now, std::move(t));
}

void Client::send_channel_bind(base::Instant now, const Channel& channel, int retries) {
  Transaction t;
  t.kind = Kind::channel_bind;
  t.peer = channel.peer;
  t.channel = channel.number;
  t.retries = retries;
  begin(now, std::move(t));
}

// Starts a fresh transaction of the same kind, with a new id and the current nonce, instead of
// repeating the old bytes. The retry count is carried over plus one, which bounds the exchange
// with a server that keeps rejecting nonces.
void Client::resend(base::Instant now, const Transaction& old) {
  const int retries = old.retries + 1;
  switch (old.kind) {
    case Kind::allocate:
      send_allocate(now, retries);
      break;
    case Kind::refresh:
      send_refresh(now, old.lifetime, retries);
      break;
    case Kind::permission:
      send_permission(now, old.peer, retries);
      break;
    case Kind::channel_bind:
      // The channel may be gone by now; then there is nothing left to bind and the request is
      // dropped.
      if (Channel* c = channel_for(old.peer)) send_channel_bind(now, *c, retries);
      break;
  }
}

// Works once: no path leads back to idle, so a failed client has to be replaced by a new one.
void Client::start(base::Instant now) {
  if (state_ != ClientState::idle) return;
  state_ = ClientState::allocating;
  send_allocate(now, 0);
}

// The first reason wins. With outstanding_ emptied, no late answer can match and no retransmission
// follows; data waiting for permissions is discarded, while messages already in transmits_ can
// still be polled.
void Client::fail(std::string why) {
  if (state_ == ClientState::failed) return;
  state_ = ClientState::failed;
  failure_ = without_secret(why, config_.password);
  outstanding_.clear();
  for (Permission& p : permissions_) p.queued.clear();
}

// The pointer leads into permissions_ and is invalid after the next push_back there, so look the
// entry up again after permit().
Client::Permission* Client::permission_for(const SocketAddress& peer) {
  const SocketAddress ip = ip_only(peer);
  for (Permission& p : permissions_) {
    if (p.ip == ip) return &p;
  }
  return nullptr;
}

const Client::Permission* Client::permission_for(const SocketAddress& peer) const {
  const SocketAddress ip = ip_only(peer);
  for (const Permission& p : permissions_) {
    if (p.ip == ip) return &p;
  }
  return nullptr;
}

Client::Channel* Client::channel_for(const SocketAddress& peer) {
  for (Channel& c : channels_) {
    if (c.peer == peer) return &c;
  }
  return nullptr;
}

bool Client::has_permission(const SocketAddress& peer) const {
  const Permission* p = permission_for(peer);
  return p && p->installed;
}

// A channel still waiting for its first answer is not reported.
std::optional<uint16_t> Client::channel_of(const SocketAddress& peer) const {
  for (const Channel& c : channels_) {
    if (c.peer == peer && c.bound) return c.number;
  }
  return std::nullopt;
}

// Repeated calls for one IP address have no effect, whatever the port. The entry is recorded even
// before the allocation exists, unlike in bind_channel(), which ignores a call made that early.
void Client::permit(base::Instant now, const SocketAddress& peer) {
  if (state_ == ClientState::failed || closing_) return;
  if (permission_for(peer)) return;
  permissions_.push_back(Permission{ip_only(peer)});
  Permission& p = permissions_.back();
  if (state_ == ClientState::allocated) {
    p.pending = true;
    send_permission(now, p.ip, 0);
  }
  // Before the allocation exists the request waits for it (see on_success).
}

void Client::bind_channel(base::Instant now, const SocketAddress& peer) {
  if (state_ != ClientState::allocated || closing_) return;
  if (channel_for(peer)) return;
  // Numbers are handed out upwards from 0x4000 and not reused, even when the server refuses a
  // bind: the third new peer gets 0x4002. Once they run out, calls for new peers do nothing and
  // send() keeps to indications.
  if (next_channel_ > kLastChannel) return;
  channels_.push_back(Channel{peer, next_channel_++});
  Channel& c = channels_.back();
  c.pending = true;
  send_channel_bind(now, c, 0);
}

// Carries no credentials and creates no transaction, so a lost one is not noticed here. The id is
// filled in before the address is encoded because the encoding takes it: for port 5000 (0x1388)
// its first bytes are 0x88, 0x89.
std::vector<uint8_t> Client::send_indication(const SocketAddress& peer,
                                             std::span<const uint8_t> data) const {
  stun::Message m;
  m.type = message_type(kSendMethod, kIndication);
  // Indications are never answered: any id will do, and a fixed one spends no randomness.
  for (size_t i = 0; i < m.transaction_id.size(); ++i)
    m.transaction_id[i] = static_cast<uint8_t>(peer.port + i);
  m.add(kXorPeerAddress, stun::encode_xor_mapped_address(peer, m.transaction_id));
  m.add(kData, {data.begin(), data.end()});
  return stun::serialize(m, std::nullopt, stun::Fingerprint::omit);
}

// Data given before the allocation exists or after close() is dropped without notice. A channel
// whose first bind is still unanswered is passed over, and the data takes the permission path
// below.
void Client::send(base::Instant now, const SocketAddress& peer, std::span<const uint8_t> data) {
  if (state_ != ClientState::allocated || closing_) return;
  for (const Channel& c : channels_) {
    if (c.peer == peer && c.bound) {
      transmits_.push_back(encode_channel_data(c.number, data, reliable()));
      return;
    }
  }
  permit(now, peer);
  // Looked up only after permit(), which may have added the entry and moved the others.
  Permission* p = permission_for(peer);
  if (!p) return;
  if (p->installed) {
    transmits_.push_back(send_indication(peer, data));
  } else if (p->queued.size() < kMaxQueuedPerPermission) {
    // The finished indication is queued, so on_success() just has to move it to transmits_. When
    // 16 are waiting, the newest message is the one dropped.
    p->queued.push_back(send_indication(peer, data));
  }
}

// The Refresh merely lies in transmits_ afterwards, so the caller still has to poll once more.
// state() stays allocated; closing_ is what stops new requests and timers.
void Client::close(base::Instant now) {
  if (state_ != ClientState::allocated || closing_) return;
  send_refresh(now, 0, 0);
  closing_ = true;
  // The deallocation is not retransmitted: a lost one expires on its own.
  outstanding_.clear();
}

// Tells ChannelData from STUN by the first byte, before any parsing. A result is returned for peer
// data alone; malformed input and answers to requests both yield nullopt, the latter after they
// have been handled.
std::optional<PeerData> Client::handle_message(base::Instant now, std::span<const uint8_t> bytes) {
  if (state_ == ClientState::failed || state_ == ClientState::idle) return std::nullopt;
  if (looks_like_channel_data(bytes)) {
    auto channel = parse_channel_data(bytes);
    if (!channel) return std::nullopt;
    for (const Channel& c : channels_) {
      // A pending channel counts too: over UDP, data sent by the server right after binding can
      // overtake the success answer.
      if (c.number == channel->channel && (c.bound || c.pending)) {
        return PeerData{c.peer, {channel->data.begin(), channel->data.end()}};
      }
    }
    return std::nullopt;
  }
  auto message = stun::parse(bytes);
  if (!message) return std::nullopt;
  const uint16_t cls = class_of(message->type);
  if (cls == kIndication) {
    if (method_of(message->type) != kDataMethod || state_ != ClientState::allocated)
      return std::nullopt;
    const auto* peer = message->find(kXorPeerAddress);
    const auto* data = message->find(kData);
    if (!peer || !data) return std::nullopt;
    auto address = stun::decode_xor_mapped_address(peer->value, message->transaction_id);
    if (!address) return std::nullopt;
    return PeerData{*address, data->value};
  }
  if (cls == kSuccess || cls == kError) handle_response(now, *message, bytes);
  return std::nullopt;
}

void Client::handle_response(base::Instant now, const stun::Message& message,
                             std::span<const uint8_t> bytes) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [&](const Transaction& t) { return t.id == message.transaction_id; });
  if (it == outstanding_.end()) return;
  // Indexed by the numeric value of Kind, so the order here must follow that enum:
  // Kind::permission is 2 and selects kCreatePermission. An answer with another method is ignored
  // and leaves the request waiting.
  static constexpr Method methods[] = {kAllocate, kRefresh, kCreatePermission, kChannelBind};
  if (method_of(message.type) != methods[static_cast<int>(it->kind)]) return;
  const bool success = class_of(message.type) == kSuccess;
  // Once we hold a key every success must prove the server knows it too; a forged one is
  // dropped and the request keeps waiting for the real answer.
  if (success && !key_.empty() && !stun::verify_integrity(bytes, key_)) return;
  // Taken out of outstanding_ before the handlers run, because they may append a new request or
  // clear the list, either of which would invalidate `it`.
  const Transaction t = std::move(*it);
  outstanding_.erase(it);
  if (success) {
    on_success(now, t, message);
  } else {
    on_error(now, t, message);
  }
}

void Client::on_success(base::Instant now, const Transaction& t, const stun::Message& message) {
  switch (t.kind) {
    case Kind::allocate: {
      if (state_ != ClientState::allocating) return;
      const auto* relayed = message.find(kXorRelayedAddress);
      std::expected<SocketAddress, std::string> address =
          std::unexpected(std::string("no XOR-RELAYED-ADDRESS"));
      // The relayed address is required and its absence ends the client; the mapped address below
      // is optional and a bad one is just left unset.
      if (relayed) address = stun::decode_xor_mapped_address(relayed->value, t.id);
      if (!address) {
        fail(fmt::format("the TURN server's Allocate answer is unusable: {}", address.error()));
        return;
      }
      relayed_ = *address;
      if (const auto* mapped = message.find(stun::kXorMappedAddress)) {
        if (auto m = stun::decode_xor_mapped_address(mapped->value, t.id)) mapped_ = *m;
      }
      const auto* lifetime = message.find(kLifetime);
      const uint32_t granted = lifetime ? stun::decode_u32(lifetime->value).value_or(600) : 600;
      lifetime_ = seconds(granted);
      // Renewal comes 60 s before expiry, or at half the lifetime if that is later than too short
      // a margin allows: 600 s gives 540 s, while 90 s gives 45 s.
      refresh_at_ = now + lifetime_ - std::min<seconds>(seconds(60), lifetime_ / 2);
      state_ = ClientState::allocated;
      // Sends the requests that permit() recorded while there was no allocation to attach them to.
      for (Permission& p : permissions_) {
        p.pending = true;
        send_permission(now, p.ip, 0);
      }
      return;
    }
    case Kind::refresh: {
      if (t.lifetime == 0) return;
      const auto* lifetime = message.find(kLifetime);
      const uint32_t granted =
          lifetime ? stun::decode_u32(lifetime->value).value_or(t.lifetime) : t.lifetime;
      lifetime_ = seconds(granted);
      refresh_at_ = now + lifetime_ - std::min<seconds>(seconds(60), lifetime_ / 2);
      ++counters_.refreshes;
      return;
    }
    case Kind::permission: {
      Permission* p = permission_for(t.peer);
      if (!p) return;
      p->installed = true;
      p->pending = false;
      p->refresh_at = now + kPermissionRefresh;
      // Renewals are counted as well as first grants.
      ++counters_.permissions;
      // Empties the queue from the front, so the peer's data leaves in the order send() received
      // it.
      while (!p->queued.empty()) {
        transmits_.push_back(std::move(p->queued.front()));
        p->queued.pop_front();
      }
      return;
    }
    case Kind::channel_bind: {
      Channel* c = channel_for(t.peer);
      if (!c) return;
      c->bound = true;
      c->pending = false;
      c->refresh_at = now + kChannelRefresh;
      ++counters_.channels;
      // A channel installs a permission for its peer as well (RFC 8656 §12.2).
      if (!permission_for(c->peer)) permissions_.push_back(Permission{ip_only(c->peer)});
      // An entry with its own request under way is left alone: the answer to that request marks it
      // installed and releases its queue.
      if (Permission* p = permission_for(c->peer); p && !p->pending) {
        p->installed = true;
        p->refresh_at = now + kPermissionRefresh;
      }
      return;
    }
  }
}

// Two errors lead to another attempt, the first 401 challenge and a stale nonce (438); the rest
// count as refusals. An answer without a readable code becomes number 0 and is refused as "0 no
// ERROR-CODE".
void Client::on_error(base::Instant now, const Transaction& t, const stun::Message& message) {
  const auto* attribute = message.find(stun::kErrorCode);
  const auto code = attribute ? stun::decode_error_code(attribute->value) : std::nullopt;
  const uint16_t number = code ? code->code : 0;
  const std::string reason = code ? readable_reason(code->reason) : std::string("no ERROR-CODE");
  const auto* realm = message.find(kRealm);
  const auto* nonce = message.find(kNonce);

  // The empty key marks this as the first challenge. A later 401 arrives with a key in place,
  // falls through and is reported as a refused user name or password.
  if (number == 401 && t.kind == Kind::allocate && key_.empty() && realm && nonce) {
    // The challenge: now we know the realm and can derive the key.
    realm_ = text_of(realm);
    nonce_ = text_of(nonce);
    key_ = long_term_key(config_.username, realm_, config_.password);
    send_allocate(now, t.retries + 1);
    return;
  }
  if (number == 438 && nonce && t.retries < kMaxAuthRetries && !key_.empty()) {
    nonce_ = text_of(nonce);
    if (realm) realm_ = text_of(realm);
    // The realm is part of the key, and the answer may have brought a new one.
    key_ = long_term_key(config_.username, realm_, config_.password);
    ++counters_.stale_nonces;
    resend(now, t);
    return;
  }
  const std::string what = fmt::format("{} {}", number, reason);
  // Losing the allocation or its renewal ends the client, whereas a refused permission or channel
  // affects just that peer.
  switch (t.kind) {
    case Kind::allocate:
      if (number == 401) {
        fail(fmt::format("the TURN server {} refused the user name or password ({})",
                         config_.server.to_string(), what));
      } else {
        fail(fmt::format("the TURN server {} refused the allocation ({})",
                         config_.server.to_string(), what));
      }
      return;
    case Kind::refresh:
      if (t.lifetime != 0) fail(fmt::format("the TURN allocation could not be kept ({})", what));
      return;
    case Kind::permission:
    case Kind::channel_bind:
      drop_refused_request(now, t);
      return;
  }
}

void Client::on_gave_up(base::Instant now, const Transaction& t) {
  switch (t.kind) {
    case Kind::allocate:
      fail(fmt::format("the TURN server {} did not answer over {}", config_.server.to_string(),
                       transport_name(config_.transport)));
      return;
    case Kind::refresh:
      fail("the TURN server stopped answering");
      return;
    case Kind::permission:
    case Kind::channel_bind:
      drop_refused_request(now, t);
      return;
  }
}

// Shared by refusals and by requests that ran out of time. Removing a channel sends its peer's
// data back to the permission path, and a later bind_channel() may try again under a new number.
void Client::drop_refused_request(base::Instant now, const Transaction& t) {
  if (t.kind == Kind::channel_bind) {
    std::erase_if(channels_, [&](const Channel& c) { return c.peer == t.peer; });
    return;
  }
  // The server will not relay to this address (a forbidden peer, say): drop what waits and
  // ask again only when the permission would have been renewed.
  if (Permission* p = permission_for(t.peer)) {
    p->pending = false;
    p->queued.clear();
    p->refresh_at = now + kPermissionRefresh;
  }
}

// Works in three steps: retransmit what is due, report what has run out, then start renewals. The
// renewals come last because the reports may end the client or remove channels.
void Client::handle_timeout(base::Instant now) {
  if (state_ == ClientState::failed || state_ == ClientState::idle || closing_) return;
  // Collected as copies, since on_gave_up() can call fail(), which clears outstanding_ and must
  // not do so during the loop over it.
  std::vector<Transaction> gave_up;
  for (Transaction& t : outstanding_) {
    if (now < t.retransmit_at) continue;
    if (reliable() || t.transmissions >= config_.max_transmissions) {
      gave_up.push_back(t);
      // Marks the entry for the erase_if below; real counts start at 1.
      t.transmissions = -1;
      continue;
    }
    // With the defaults, copies leave at 0, 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s. The seventh then
    // waits 16 * 0.5 = 8 s, and the request is given up at 39.5 s.
    ++t.transmissions;
    // The last wait is longer, as RFC 8489 §6.2.1 has it (Rm = 16).
    t.rto = t.transmissions == config_.max_transmissions ? config_.initial_rto * 16 : t.rto * 2;
    t.retransmit_at = now + t.rto;
    transmits_.push_back(t.bytes);
  }
  std::erase_if(outstanding_, [](const Transaction& t) { return t.transmissions < 0; });
  for (const Transaction& t : gave_up) on_gave_up(now, t);
  if (state_ != ClientState::allocated) return;

  // Guards against a second request for something already being asked. There is one allocation, so
  // for a refresh the peer is not compared.
  const auto busy = [&](Kind kind, const SocketAddress& peer) {
    return std::any_of(outstanding_.begin(), outstanding_.end(), [&](const Transaction& t) {
      return t.kind == kind && (kind == Kind::refresh || t.peer == peer);
    });
  };
  if (refresh_at_ && now >= *refresh_at_ && !busy(Kind::refresh, {})) {
    // Cleared while the Refresh is under way, so next_timeout() reports that request's deadline
    // and not a moment already past; on_success() sets it again.
    refresh_at_.reset();
    send_refresh(now,
                 static_cast<uint32_t>(
                     std::max<int64_t>(config_.requested_lifetime.count(), lifetime_.count())),
                 0);
  }
  for (Permission& p : permissions_) {
    if (!p.pending && now >= p.refresh_at && !busy(Kind::permission, p.ip)) {
      p.pending = true;
      send_permission(now, p.ip, 0);
    }
  }
  for (Channel& c : channels_) {
    if (c.bound && !c.pending && now >= c.refresh_at && !busy(Kind::channel_bind, c.peer)) {
      c.pending = true;
      send_channel_bind(now, c, 0);
    }
  }
}

// The conditions mirror those of handle_timeout(). A pending permission or channel is left out
// because its transaction already supplies the deadline; its own refresh_at may lie in the past
// and would wake the caller for nothing.
std::optional<base::Instant> Client::next_timeout() const {
  if (state_ == ClientState::failed || state_ == ClientState::idle || closing_) {
    return std::nullopt;
  }
  std::optional<base::Instant> earliest;
  const auto consider = [&](std::optional<base::Instant> t) {
    if (t && (!earliest || *t < *earliest)) earliest = t;
  };
  for (const Transaction& t : outstanding_) consider(t.retransmit_at);
  if (state_ == ClientState::allocated) {
    consider(refresh_at_);
    for (const Permission& p : permissions_) {
      if (!p.pending) consider(p.refresh_at);
    }
    for (const Channel& c : channels_) {
      if (c.bound && !c.pending) consider(c.refresh_at);
    }
  }
  return earliest;
}

// Hands out one message per call, oldest first, so callers repeat it until it returns nullopt.
std::optional<std::vector<uint8_t>> Client::poll_transmit() {
  if (transmits_.empty()) return std::nullopt;
  std::vector<uint8_t> out = std::move(transmits_.front());
  transmits_.pop_front();
  return out;
}

}  // namespace sorvan::rtc::turn
