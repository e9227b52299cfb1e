/*
 * Runs a send-only WebRTC session as a state machine that does no socket I/O: datagrams and time
 * go in through handle_input, and datagrams, events and the next deadline come out of poll_output.
 * PeerConfig::build makes the peer, candidates are added, SdpChange::apply makes the one offer,
 * and accept_answer takes its answer and arms the ICE start. Both handle_input and poll_output
 * call State::pump, which moves the ICE agent, then DTLS, then the SRTP set-up, and fills the
 * transmit and event queues. Writer and BandwidthControl point at the Peer and act on the same
 * State.
 */
#include "rtc/peer.h"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "rtc/peer_demux.h"
#include "rtc/peer_state.h"
#include "rtc/rtcp/parser.h"

namespace sorvan::rtc {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The ICE password guards the checks: it comes straight from OpenSSL's generator, not from
// the seeded one that picks SSRCs and sequence numbers.
std::optional<std::string> secure_token(size_t length) {
  std::vector<unsigned char> bytes(length);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  std::string out;
  // The alphabet has 64 characters and 256 is a multiple of 64, so the modulo favours none of
  // them. Another alphabet length that does not divide 256 would skew the tokens.
  for (const unsigned char b : bytes) out += kTokenAlphabet[b % kTokenAlphabet.size()];
  return out;
}

// Fills all eight bytes of the seed from OpenSSL, so build can report a failing generator instead
// of starting from a fixed seed.
std::optional<uint64_t> secure_seed() {
  uint64_t seed = 0;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&seed), sizeof seed) != 1) return std::nullopt;
  return seed;
}

std::string random_token(std::mt19937_64& random, size_t length) {
  // Both bounds are inclusive, hence the size minus one.
  std::uniform_int_distribution<size_t> pick(0, kTokenAlphabet.size() - 1);
  std::string out;
  for (size_t i = 0; i < length; ++i) out += kTokenAlphabet[pick(random)];
  return out;
}

sdp::CandidateType to_sdp(ice::CandidateType type) {
  switch (type) {
    case ice::CandidateType::host:
      return sdp::CandidateType::host;
    case ice::CandidateType::server_reflexive:
      return sdp::CandidateType::srflx;
    case ice::CandidateType::peer_reflexive:
      return sdp::CandidateType::prflx;
    case ice::CandidateType::relay:
      return sdp::CandidateType::relay;
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new type is not mapped.
  return sdp::CandidateType::host;
}

ice::CandidateType from_sdp(sdp::CandidateType type) {
  switch (type) {
    case sdp::CandidateType::host:
      return ice::CandidateType::host;
    case sdp::CandidateType::srflx:
      return ice::CandidateType::server_reflexive;
    case sdp::CandidateType::prflx:
      return ice::CandidateType::peer_reflexive;
    case sdp::CandidateType::relay:
      return ice::CandidateType::relay;
  }
  return ice::CandidateType::host;
}

// A format that is neither H.264 nor Opus is kept as other, so it still shows up in the negotiated
// payload parameters.
Codec codec_of(const sdp::CodecParameters& c) {
  if (sdp::is_h264(c)) return Codec::h264;
  if (sdp::is_opus(c)) return Codec::opus;
  return Codec::other;
}

sdp::Error answer_error(std::string reason) {
  return sdp::Error{0, {}, std::move(reason)};
}

}  // namespace

PeerConfig PeerConfig::defaults() {
  PeerConfig config;
  config.video_codecs = sdp::default_video_codecs();
  config.audio_codecs = sdp::default_audio_codecs();
  return config;
}

PeerConfig& PeerConfig::clear_codecs() {
  video_codecs.clear();
  audio_codecs.clear();
  return *this;
}

// Replaces the whole video list rather than adding to it. After clear_codecs and enable_h264 the
// audio list stays empty, and apply then refuses an audio section.
PeerConfig& PeerConfig::enable_h264() {
  video_codecs = sdp::default_video_codecs();
  return *this;
}

PeerConfig& PeerConfig::enable_opus() {
  audio_codecs = sdp::default_audio_codecs();
  return *this;
}

PeerConfig& PeerConfig::enable_bwe(uint64_t initial_bitrate) {
  bwe_initial_bitrate = initial_bitrate;
  return *this;
}

// The config is const and each call generates its own certificate, credentials and seed, so one
// config can build several peers with separate identities.
std::expected<Peer, std::string> PeerConfig::build(base::Instant now) const {
  auto certificate = dtls::Certificate::generate();
  if (!certificate) return std::unexpected(certificate.error());
  const auto seed = secure_seed();
  auto ufrag = secure_token(8);
  auto pwd = secure_token(24);
  if (!seed || !ufrag || !pwd) return std::unexpected("no random numbers from OpenSSL");
  std::mt19937_64 random(*seed);
  ice::Credentials credentials{std::move(*ufrag), std::move(*pwd)};
  // Drawn in its own statement because the order in which call arguments are evaluated is
  // unspecified; this way the tie-breaker is always the first draw from the seeded generator.
  const uint64_t tie_breaker = random();
  auto state = std::make_unique<Peer::State>(*this, std::move(*certificate), random(),
                                             std::move(credentials), tie_breaker, now);
  state->cname = random_token(state->random, 16);
  // The shift leaves at most 62 bits, so the session id also fits a signed 64-bit integer.
  state->session_id = state->random() >> 2;
  // Must come before the estimator is created, since the estimator is handed this clock.
  if (wall_clock) state->ntp_clock = rtcp::NtpClock(now, *wall_clock);
  if (bwe_initial_bitrate) state->estimator.emplace(*bwe_initial_bitrate, state->ntp_clock);
  return Peer(std::move(state));
}

LocalCandidate LocalCandidate::host(SocketAddress address, Protocol protocol) {
  // A host candidate sends from its own address, so the address serves as the base too.
  return LocalCandidate{ice::CandidateType::host, protocol, address, address};
}

LocalCandidate LocalCandidate::server_reflexive(SocketAddress address, SocketAddress base,
                                                Protocol protocol) {
  return LocalCandidate{ice::CandidateType::server_reflexive, protocol, address, base};
}

// Only parses the text and keeps a copy of it; whether it fits an offer is decided in
// Peer::accept_answer.
std::expected<SdpAnswer, sdp::Error> SdpAnswer::from_sdp_string(std::string_view text) {
  auto description = sdp::parse(text);
  if (!description) return std::unexpected(description.error());
  return SdpAnswer{std::move(*description), std::string(text)};
}

// The header only declares State, and unique_ptr needs the complete type to destroy it. The
// constructor, the moves and the destructor are therefore defined here, where peer_state.h is
// included.
Peer::Peer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Peer::Peer(Peer&&) noexcept = default;
Peer& Peer::operator=(Peer&&) noexcept = default;
Peer::~Peer() = default;

LocalCandidate LocalCandidate::relayed(SocketAddress address, SocketAddress mapped) {
  // The mapped address takes the place of the base, which apply() writes as the related address if
  // the candidate is added in time for the offer.
  return LocalCandidate{ice::CandidateType::relay, Protocol::udp, address, mapped};
}

std::expected<void, CandidateError> Peer::add_local_candidate(const LocalCandidate& candidate) {
  // A relayed address may come later: it is used for checks without being offered.
  if (state_->offer && candidate.type != ice::CandidateType::relay) {
    return std::unexpected(CandidateError{"the offer has been made already"});
  }
  // Priority and foundation keep their defaults here; apply() reads both back from the agent's own
  // candidate list.
  ice::Candidate c;
  c.type = candidate.type;
  c.address = candidate.address;
  c.base = candidate.base;
  auto added = state_->agent.add_local_candidate(c);
  if (!added) return std::unexpected(CandidateError{added.error()});
  return {};
}

Mid SdpChange::add_media(MediaKind kind, Direction, std::string stream_id, std::string track_id) {
  // Counts the sections already in the peer plus those waiting in this change, so on a fresh peer
  // two calls return "0" and "1". accept_answer later matches sections by position, in the same
  // order.
  const Mid mid = std::to_string(peer_->state_->sections.size() + added_.size());
  added_.push_back(Added{kind, mid, std::move(stream_id), std::move(track_id)});
  return mid;
}

std::optional<std::pair<SdpOffer, PendingOffer>> SdpChange::apply() {
  Peer::State& s = *peer_->state_;
  // A peer makes one offer in its life: once s.offer is set, every later change ends here.
  if (added_.empty() || s.offer) return std::nullopt;
  for (Added& a : added_) {
    auto codecs = a.kind == MediaKind::video ? s.config.video_codecs : s.config.audio_codecs;
    if (codecs.empty()) return std::nullopt;  // a section without a format cannot be offered
    const rtp::StreamStart start = rtp::random_stream_start(s.random);
    std::optional<rtp::StreamStart> rtx;
    // One codec with a retransmission payload type is enough to give the section a second stream
    // start, with its own SSRC, for retransmissions.
    if (std::any_of(codecs.begin(), codecs.end(),
                    [](const auto& c) { return c.rtx_payload_type.has_value(); })) {
      rtx = rtp::random_stream_start(s.random);
    }
    // Read in its own statement because codecs is moved from in the next one.
    const uint32_t clock_rate = codecs.front().clock_rate;
    s.sections.emplace_back(a.kind, a.mid, a.stream_id, a.track_id, std::move(codecs), start, rtx,
                            clock_rate);
  }
  added_.clear();

  sdp::OfferParameters p;
  p.session_id = s.session_id;
  p.ice_ufrag = s.agent.local_credentials().ufrag;
  p.ice_pwd = s.agent.local_credentials().pwd;
  p.fingerprint = sdp::Fingerprint{"sha-256", s.certificate.fingerprint()};
  // Takes the candidates the agent holds at this moment. Later ones are not offered, which is why
  // add_local_candidate then accepts relayed addresses only.
  for (const ice::Candidate& c : s.agent.local_candidates()) {
    sdp::Candidate out;
    out.foundation = c.foundation;
    out.priority = c.priority;
    out.address = c.address.ip_string();
    out.port = c.address.port;
    out.type = to_sdp(c.type);
    // For a host candidate the base is its own address, so a related address would tell the peer
    // nothing.
    if (c.type != ice::CandidateType::host) {
      out.related_address = c.base.ip_string();
      out.related_port = c.base.port;
    }
    p.candidates.push_back(std::move(out));
  }
  // front() exists because added_ was not empty. The first section's stream id stands for the
  // whole offer; the ids given for other sections are not passed on.
  p.stream_id = s.sections.front().stream_id;
  p.cname = s.cname;
  for (const PeerSection& section : s.sections) {
    sdp::SendSection send;
    send.kind = section.kind == MediaKind::video ? sdp::MediaKind::video : sdp::MediaKind::audio;
    send.mid = section.mid;
    send.track_id = section.track_id;
    send.ssrc = section.start.ssrc;
    if (section.rtx_start) send.rtx_ssrc = section.rtx_start->ssrc;
    send.codecs = section.offered;
    p.sections.push_back(std::move(send));
  }
  s.offer = sdp::make_offer(std::move(p));
  // Setting the lowest bit keeps the id from being zero (a draw of 6 becomes 7), so a default
  // PendingOffer with id 0 never matches.
  s.offer_id = s.random() | 1;
  return std::pair{SdpOffer{s.offer->text}, PendingOffer{s.offer_id}};
}

std::expected<void, sdp::Error> Peer::accept_answer(PendingOffer pending, const SdpAnswer& answer) {
  State& s = *state_;
  if (!s.offer || pending.id != s.offer_id) {
    return std::unexpected(answer_error("the answer is for an offer this peer did not make"));
  }
  if (s.answer) return std::unexpected(answer_error("the offer has been answered already"));
  // Every check that can fail runs before the peer's state is touched, so a refused answer leaves
  // the offer open and another answer can be tried.
  auto negotiated = sdp::accept_answer(*s.offer, answer.description);
  if (!negotiated) return std::unexpected(negotiated.error());
  if (negotiated->fingerprint.algorithm != "sha-256") {
    return std::unexpected(
        answer_error(fmt::format("fingerprint algorithm {} is not supported (sha-256 only)",
                                 negotiated->fingerprint.algorithm)));
  }
  // The peer's setup role decides ours: active means it is the DTLS client.
  const dtls::Role role =
      negotiated->setup == sdp::SetupRole::active ? dtls::Role::server : dtls::Role::client;
  auto transport = dtls::Transport::create(s.certificate, role, negotiated->fingerprint.bytes);
  if (!transport) return std::unexpected(answer_error(transport.error()));
  s.dtls = std::move(*transport);

  // Pairs the sections by index and stops at the shorter list; an offered section without a
  // counterpart is not marked as negotiated.
  for (size_t i = 0; i < s.sections.size() && i < negotiated->sections.size(); ++i) {
    PeerSection& section = s.sections[i];
    const sdp::NegotiatedSection& n = negotiated->sections[i];
    section.negotiated = true;
    section.rejected = n.rejected;
    section.extensions = n.extensions;
    for (const auto& c : n.codecs) {
      section.params.push_back(PayloadParams{c.payload_type, codec_of(c), c.name, c.clock_rate,
                                             c.channels, c.fmtp, c.rtx_payload_type});
    }
  }
  size_t taken = 0;
  size_t ignored = 0;
  for (const sdp::Candidate& c : negotiated->candidates) {
    // Everything runs on one UDP 5-tuple with rtcp-mux, so only component 1 matters, and mDNS
    // names are not resolved here. Candidates skipped at this point count neither as taken nor as
    // ignored.
    if (c.transport != "udp" || c.component != 1 || c.is_mdns()) continue;
    const auto address = SocketAddress::from_ip(c.address, c.port);
    if (!address) continue;
    // An answer can list thousands: each would cost checks and memory.
    if (taken == kMaxRemoteCandidates) {
      ++ignored;
      continue;
    }
    ++taken;
    s.agent.add_remote_candidate(*address, c.priority, from_sdp(c.type));
  }
  // The total covers usable candidates only: with 70 of them, taken is 64 and ignored is 6, and
  // the warning says 70 listed and 6 ignored.
  if (ignored > 0) {
    s.warnings.push_back(
        fmt::format("the answer lists {} candidates; the {} beyond the first {} "
                    "are ignored",
                    taken + ignored, ignored, kMaxRemoteCandidates));
  }
  s.answer = std::move(*negotiated);
  // This function is given no time, so it only sets the phase; the next pump starts ICE with a
  // proper instant.
  s.phase = PeerPhase::ice_starting;
  return {};
}

// Picks the pair that DTLS datagrams leave on; the selected pair wins over the remembered DTLS
// source.
std::optional<ice::SelectedPair> Peer::State::route() const {
  if (auto selected = agent.selected()) return selected;
  // A DTLS client may start before our nomination completes: answer where it came from, which
  // is only ever the remote end of a pair that passed its check.
  if (dtls_source && agent.validated(dtls_source->local, dtls_source->remote)) return dtls_source;
  return std::nullopt;
}

// The first reason wins: later calls return early, so a DTLS closure that follows an ICE failure
// does not overwrite the text in failure. Events already queued stay there for poll_output.
void Peer::State::end(std::string reason) {
  if (phase == PeerPhase::dead) return;
  phase = PeerPhase::dead;
  failure = std::move(reason);
}

void Peer::State::pump(base::Instant at) {
  // Time never runs backwards for the peer: an instant earlier than one already seen is replaced
  // by the later one.
  now = std::max(now, at);
  if (phase == PeerPhase::ice_starting && answer) {
    phase = PeerPhase::connecting;
    // The agent needs the answer's credentials before it can run checks with the peer. Calling
    // handle_timeout straight after lets it act now, so that whatever it sends is picked up by the
    // loop below.
    agent.set_remote(ice::Credentials{answer->ice_ufrag, answer->ice_pwd}, answer->ice_lite, now);
    agent.handle_timeout(now);
  }
  while (auto t = agent.poll_transmit()) {
    transmits.push_back(Transmit{Protocol::udp, t->source, t->destination, std::move(t->bytes)});
  }
  while (auto change = agent.poll_state_change()) {
    // The event is queued before end() is called, so the caller still receives the final ICE state
    // from a peer that is already dead.
    events.push_back(IceStateChange{*change});
    if (*change == ice::ConnectionState::failed) end("ICE connection failed");
    if (*change == ice::ConnectionState::disconnected) end("ICE disconnected");
  }
  if (dtls) {
    // The transport starts only once a pair has passed its check: as client on the selected
    // pair, as server once any pair is valid (it then answers validated sources only).
    const bool may_start =
        dtls->role() == dtls::Role::client ? agent.selected().has_value() : agent.has_valid_pair();
    if (may_start && !dtls->is_connected() && !dtls->is_closed()) dtls->start(now);
    const auto path = route();
    // Drains the transport even without a route and drops what it finds. A lost handshake flight
    // is no disaster, since DTLS sends it again after a timeout.
    while (auto d = dtls->poll_datagram()) {
      if (path)
        transmits.push_back(Transmit{Protocol::udp, path->local, path->remote, std::move(*d)});
    }
    if (dtls->is_closed()) {
      // The text is chosen before end() changes the phase, so connected still tells a closed
      // session from a failed handshake.
      end(phase == PeerPhase::connected ? "DTLS closed: " + dtls->failure()
                                        : "DTLS handshake failed: " + dtls->failure());
    }
    // As server, DTLS can finish over a validated pair before one is selected, so media waits here
    // for the selection. Requiring the connecting phase makes this run once and keeps a dead peer
    // from coming back to life.
    if (phase == PeerPhase::connecting && dtls->is_connected() && agent.selected() &&
        dtls->keying_material()) {
      const auto& keys = *dtls->keying_material();
      auto out = srtp::Session::create(keys.profile, keys.local, srtp::Direction::outbound);
      auto in = srtp::Session::create(keys.profile, keys.remote, srtp::Direction::inbound);
      // Both directions are installed together or not at all, so a half-made set-up ends the peer
      // without leaving one session in place.
      if (out && in) {
        srtp_out.emplace(std::move(*out));
        srtp_in.emplace(std::move(*in));
        phase = PeerPhase::connected;
        events.push_back(Connected{});
      } else {
        end("SRTP set-up failed: " + (out ? in.error() : out.error()));
      }
    }
  }
  release_paced(now);
  if (estimator) {
    if (auto estimate = estimator->poll_estimate(now)) {
      events.push_back(EgressBitrateEstimate{*estimate});
    }
  }
}

// Hands out one item per call, datagrams before events, and a Timeout only when both queues are
// empty. Callers must keep calling until they get that Timeout, or output stays behind.
std::expected<Output, std::string> Peer::poll_output(base::Instant now) {
  State& s = *state_;
  s.pump(now);
  if (!s.transmits.empty()) {
    Transmit t = std::move(s.transmits.front());
    s.transmits.pop_front();
    return t;
  }
  if (!s.events.empty()) {
    Event e = std::move(s.events.front());
    s.events.pop_front();
    return e;
  }
  // With no earlier timer the caller is asked back after one second, and a dead peer gets just
  // this delay because its timers are skipped.
  base::Instant next = s.now + 1s;
  const auto consider = [&](std::optional<base::Instant> t) {
    if (t && *t < next) next = *t;
  };
  if (s.phase != PeerPhase::dead) {
    consider(s.agent.next_timeout());
    if (s.dtls) consider(s.dtls->next_timeout());
    consider(s.next_report_time());
    // Queued media can leave only over a selected pair; without one, waking for it would spin.
    if (s.phase == PeerPhase::connected && s.agent.selected()) consider(s.pacer.next_release());
    if (s.phase == PeerPhase::ice_starting) next = s.now;
  }
  // An overdue timer must not yield an instant in the past: with now at 10.0 s, a timer at 10.05 s
  // gives 10.05 s, while one at 9.9 s gives 10.0 s.
  return Timeout{std::max(next, s.now)};
}

std::expected<void, std::string> Peer::handle_input(base::Instant now, const Input& input) {
  State& s = *state_;
  s.now = std::max(s.now, now);
  std::expected<void, std::string> result;
  if (std::holds_alternative<TimeoutTick>(input)) {
    s.agent.handle_timeout(s.now);
    if (s.dtls) s.dtls->handle_timeout(s.now);
    // The reports come between two pumps: the first brings phase and keys up to date with the
    // timers that just fired, the second follows up on whatever the reports changed.
    s.pump(s.now);
    s.send_due_reports(s.now);
    s.pump(s.now);
    return result;
  }
  const Receive& r = std::get<Receive>(input);
  switch (classify_datagram(r.contents)) {
    case DatagramKind::stun:
      s.agent.handle_stun(s.now, r.source, r.destination, r.contents);
      break;
    case DatagramKind::dtls:
      if (!s.dtls) {
        result = std::unexpected("DTLS before the answer");
        break;
      }
      // Off-path alerts, junk records and ClientHellos never reach OpenSSL.
      if (!s.agent.validated(r.destination, r.source)) {
        result = std::unexpected(
            fmt::format("DTLS from {}, which passed no connectivity check", r.source.to_string()));
        break;
      }
      // Remembered so that route() can answer a DTLS client that starts before a pair is selected.
      // It is set before the datagram is handled, since the reply leaves in the pump below.
      if (!s.agent.selected()) s.dtls_source = ice::SelectedPair{r.destination, r.source};
      // Once the transport is closed, further datagrams are neither passed on nor reported as
      // errors.
      if (const bool was_closed = s.dtls->is_closed(); !was_closed) {
        s.dtls->handle_datagram(s.now, r.contents, r.source.to_string());
        // The peer ends here (a wrong certificate, a fatal alert): say why, once.
        if (s.dtls->is_closed()) result = std::unexpected("DTLS: " + s.dtls->failure());
      }
      break;
    case DatagramKind::rtcp: {
      if (!s.agent.validated(r.destination, r.source)) {
        result = std::unexpected(
            fmt::format("SRTCP from {}, which passed no connectivity check", r.source.to_string()));
        break;
      }
      // The inbound session exists only after pump has seen DTLS connected and a pair selected, so
      // SRTCP that overtakes either step is refused here.
      if (!s.srtp_in) {
        result = std::unexpected("SRTCP before the DTLS handshake completed");
        break;
      }
      auto plain = s.srtp_in->unprotect_rtcp(r.contents);
      if (!plain) {
        result = std::unexpected(plain.error());
        break;
      }
      s.handle_rtcp(s.now, *plain);
      break;
    }
    case DatagramKind::rtp:
      result = std::unexpected("RTP received, but every section is send-only");
      break;
    case DatagramKind::unknown:
      // An empty datagram has no first byte to read, so -1 is reported in its place.
      result =
          std::unexpected(fmt::format("unclassifiable datagram (first byte {})",
                                      r.contents.empty() ? -1 : static_cast<int>(r.contents[0])));
      break;
  }
  // Runs after an error as well: a fatal DTLS alert, for instance, has to end the peer and still
  // get its pending datagrams out.
  s.pump(s.now);
  return result;
}

Peer::VideoQueueCounts Peer::video_queue_counts() const {
  const uint64_t queued = state_->pacer.queued(cc::PacketClass::video);
  // What the pacer no longer holds has left: with 120 packets taken and 20 queued, left is 100.
  return {state_->video_packets_taken, state_->video_packets_taken - queued};
}

bool Peer::is_alive() const {
  return state_->phase != PeerPhase::dead;
}

const std::string& Peer::failure() const {
  return state_->failure;
}

std::vector<std::string> Peer::take_warnings() {
  // Leaves an empty list behind, so each warning is returned once.
  return std::exchange(state_->warnings, {});
}

size_t Peer::queued_media_packets() const {
  // Released by the pacer but not yet handed out by poll_output counts as still here.
  return state_->pacer.queued() + state_->transmits.size();
}

std::optional<SelectedCandidatePair> Peer::selected_pair() const {
  const auto selected = state_->agent.selected();
  if (!selected) return std::nullopt;
  // Host is the starting assumption; the relay check and the mapped address below can replace it.
  SelectedCandidatePair out{selected->local, selected->remote, ice::CandidateType::host};
  const auto& locals = state_->agent.local_candidates();
  // Relayed candidates are checked first, because for them the local address itself settles the
  // type, whatever address the peer saw.
  for (const ice::Candidate& c : locals) {
    if (c.address == selected->local && c.type == ice::CandidateType::relay) {
      out.local_type = c.type;
      return out;
    }
  }
  // A host base the peer saw under another address: our reflexive candidate, or one we never
  // learnt of (a NAT that maps each destination anew).
  if (selected->mapped && *selected->mapped != selected->local) {
    const bool known = std::any_of(locals.begin(), locals.end(), [&](const ice::Candidate& c) {
      return c.type == ice::CandidateType::server_reflexive && c.address == *selected->mapped;
    });
    out.local_type =
        known ? ice::CandidateType::server_reflexive : ice::CandidateType::peer_reflexive;
  }
  return out;
}

std::optional<Writer> Peer::writer(const Mid& mid) {
  for (size_t i = 0; i < state_->sections.size(); ++i) {
    // The writer keeps the index, not a reference, so it stays right when apply() appends to the
    // list and its elements move.
    if (state_->sections[i].mid == mid) return Writer(*this, i);
  }
  return std::nullopt;
}

std::optional<BandwidthControl> Peer::bwe() {
  if (!state_->estimator) return std::nullopt;
  return BandwidthControl(*this);
}

void BandwidthControl::set_current_bitrate(uint64_t bits_per_second) {
  // Without an estimator this does nothing, although bwe() hands out a control only when there is
  // one.
  if (peer_->state_->estimator) peer_->state_->estimator->set_current_bitrate(bits_per_second);
}

void BandwidthControl::set_desired_bitrate(uint64_t bits_per_second) {
  if (peer_->state_->estimator) peer_->state_->estimator->set_desired_bitrate(bits_per_second);
}

uint64_t Writer::frames_sent() const {
  return peer_->state_->sections[section_].frames.sent;
}

const std::vector<PayloadParams>& Writer::payload_params() const {
  return peer_->state_->sections[section_].params;
}

std::expected<void, std::string> Writer::write(uint8_t payload_type, base::Instant wallclock,
                                               MediaTime rtp_time, std::span<const uint8_t> frame) {
  return peer_->state_->write_frame(section_, payload_type, wallclock, rtp_time, frame);
}

}  // namespace sorvan::rtc
