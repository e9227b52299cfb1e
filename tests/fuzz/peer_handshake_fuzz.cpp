// The peer from its answer to the connection, in either DTLS role, while a second source that
// never passed a connectivity check sends it datagrams of any content at any step of ICE and of
// the handshake. Properties: nothing is ever sent to that source, and the handshake with the
// real remote still completes.

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "rtc/peer.h"
#include "rtc/peer/tiny_answerer.h"

namespace rtc = sorvan::rtc;
using rtc::testing::TinyAnswerer;
using namespace std::chrono_literals;

namespace {

const rtc::SocketAddress kPeerAddress = rtc::SocketAddress::v4(127, 0, 0, 1, 40000);
const rtc::SocketAddress kRemoteAddress = rtc::SocketAddress::v4(127, 0, 0, 1, 40001);

rtc::SocketAddress outsider(uint8_t pick) {
  switch (pick % 3) {
    case 0:
      return rtc::SocketAddress::v4(127, 0, 0, 1, 40666);
    case 1:
      return rtc::SocketAddress::v4(127, 0, 0, 2, 40001);  // the remote's port, another host
    default:
      return rtc::SocketAddress::v4(127, 0, 0, 1, 40002);  // the remote's host, another port
  }
}

struct Link {
  rtc::Peer peer;
  TinyAnswerer answerer;
  sorvan::base::Instant now;
  sorvan::base::Instant peer_timeout;
  bool connected = false;

  void drain_peer() {
    for (int guard = 0; guard < 100000; ++guard) {
      const auto out = peer.poll_output(now);
      SORVAN_FUZZ_CHECK(out.has_value());
      if (const auto* t = std::get_if<rtc::Transmit>(&*out)) {
        SORVAN_FUZZ_CHECK(t->source == kPeerAddress);
        SORVAN_FUZZ_CHECK(t->destination == kRemoteAddress);
        answerer.receive(now, t->source, t->contents);
      } else if (const auto* e = std::get_if<rtc::Event>(&*out)) {
        connected = connected || std::holds_alternative<rtc::Connected>(*e);
      } else {
        peer_timeout = std::get<rtc::Timeout>(*out).at;
        SORVAN_FUZZ_CHECK(peer_timeout >= now);
        return;
      }
    }
    SORVAN_FUZZ_CHECK(!"the peer never asked for a timeout");
  }

  void deliver(const rtc::SocketAddress& source, std::span<const uint8_t> bytes) {
    const auto handled =
        peer.handle_input(now, rtc::Receive{rtc::Protocol::udp, source, kPeerAddress, bytes});
    if (!handled) SORVAN_FUZZ_CHECK(!handled.error().empty());
  }

  // One step of the real exchange: what the answerer has queued, else time up to the next
  // timer of either side.
  void step() {
    drain_peer();
    if (auto d = answerer.poll()) {
      deliver(d->source, d->bytes);
      return;
    }
    auto next = peer_timeout;
    if (const auto t = answerer.next_timeout()) next = std::min(next, *t);
    now = std::max(next, now + 1ms);
    if (now >= peer_timeout)
      SORVAN_FUZZ_CHECK(peer.handle_input(now, rtc::TimeoutTick{}).has_value());
    if (const auto t = answerer.next_timeout(); t && now >= *t) answerer.handle_timeout(now);
  }
};

Link answered_link(rtc::sdp::SetupRole setup) {
  const auto start = sorvan::base::Instant{} + 1h;
  auto peer = rtc::PeerConfig::defaults().build(start);
  SORVAN_FUZZ_CHECK(peer.has_value());
  SORVAN_FUZZ_CHECK(peer->add_local_candidate(rtc::LocalCandidate::host(kPeerAddress)).has_value());
  auto change = peer->sdp_api();
  change.add_media(rtc::MediaKind::video, rtc::Direction::send_only, "s", "v");
  change.add_media(rtc::MediaKind::audio, rtc::Direction::send_only, "s", "a");
  auto applied = change.apply();
  SORVAN_FUZZ_CHECK(applied.has_value());
  TinyAnswerer::Options options;
  options.setup = setup;
  auto answerer = TinyAnswerer::create(applied->first.text, kRemoteAddress, options);
  SORVAN_FUZZ_CHECK(answerer.has_value());
  const auto answer = rtc::SdpAnswer::from_sdp_string(answerer->answer_text());
  SORVAN_FUZZ_CHECK(answer.has_value());
  SORVAN_FUZZ_CHECK(peer->accept_answer(applied->second, *answer).has_value());
  return Link{std::move(*peer), std::move(*answerer), start, start};
}

// DTLS-looking bytes: a record header of the fuzzer's type, version and epoch so that they
// would reach OpenSSL's record layer if the peer let them.
std::vector<uint8_t> dtls_shaped(std::span<const uint8_t> piece, uint8_t kind) {
  std::vector<uint8_t> out(piece.begin(), piece.end());
  if (out.size() < 13) out.resize(13);
  out[0] = static_cast<uint8_t>(20 + kind % 4);  // ccs, alert, handshake, application data
  out[1] = 0xFE;
  out[2] = 0xFD;
  out[3] = 0;
  out[4] = kind & 0x10 ? 1 : 0;
  const size_t body = out.size() - 13;
  out[11] = static_cast<uint8_t>(body >> 8);
  out[12] = static_cast<uint8_t>(body);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const auto setup = input.byte() % 2 ? rtc::sdp::SetupRole::active : rtc::sdp::SetupRole::passive;
  Link link = answered_link(setup);
  for (int ops = 0; !input.empty() && ops < 2000; ++ops) {
    const uint8_t op = input.byte();
    switch (op % 4) {
      case 0:
        link.deliver(outsider(op >> 2), input.piece());
        break;
      case 1:
        link.deliver(outsider(op >> 2), dtls_shaped(input.piece(), input.byte()));
        break;
      default:
        link.step();
        break;
    }
    link.drain_peer();
  }
  // Whatever the outsider sent, the real remote connects within a few retransmissions.
  for (int steps = 0; steps < 20000 && !link.connected; ++steps) {
    link.step();
    if (link.now > sorvan::base::Instant{} + 1h + 60s) break;
  }
  link.drain_peer();
  SORVAN_FUZZ_CHECK(link.connected);
  SORVAN_FUZZ_CHECK(link.peer.is_alive());
  SORVAN_FUZZ_CHECK(link.answerer.dtls_connected());
  return 0;
}
