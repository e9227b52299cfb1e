// The peer's whole receive path (RFC 7983 demultiplexing, then STUN, DTLS, SRTP and RTCP)
// against a remote that completed a real handshake with it: raw datagrams of any kind, RTCP
// feedback of any content protected with the session's keys, video written in between, time
// passing. The peer answers each input or names its fault, and keeps sending from its address.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "rtc/peer.h"
#include "rtc/peer/tiny_answerer.h"
#include "rtc/rtcp/parser.h"

namespace rtc = sorvan::rtc;
using rtc::testing::TinyAnswerer;
using namespace std::chrono_literals;

namespace {

const rtc::SocketAddress kPeerAddress = rtc::SocketAddress::v4(127, 0, 0, 1, 40000);
const rtc::SocketAddress kRemoteAddress = rtc::SocketAddress::v4(127, 0, 0, 1, 40001);

// Both ends of one session in memory, sharing a simulated clock. No socket or real time is
// involved: datagrams pass by direct calls, and now moves forward only in run_for, so the same
// input replays the same timing.
struct Link {
  rtc::Peer peer;
  TinyAnswerer answerer;
  rtc::Mid video;
  sorvan::base::Instant now;
  sorvan::base::Instant peer_timeout;
  bool connected = false;

  // Polls until the peer returns a Timeout, which is also the only place peer_timeout is refreshed
  // after construction. Datagrams for the remote go straight into the answerer, whose replies stay
  // queued until someone polls it; those for other destinations are dropped, but their source is
  // still checked.
  void drain_peer() {
    for (int guard = 0; guard < 100000; ++guard) {
      const auto out = peer.poll_output(now);
      SORVAN_FUZZ_CHECK(out.has_value());
      if (const auto* t = std::get_if<rtc::Transmit>(&*out)) {
        SORVAN_FUZZ_CHECK(t->source == kPeerAddress);
        if (t->destination == kRemoteAddress) answerer.receive(now, t->source, t->contents);
      } else if (const auto* e = std::get_if<rtc::Event>(&*out)) {
        connected = connected || std::holds_alternative<rtc::Connected>(*e);
      } else {
        peer_timeout = std::get<rtc::Timeout>(*out).at;
        SORVAN_FUZZ_CHECK(peer_timeout >= now);
        return;
      }
    }
    // A negated string literal is false, so reaching this line fails the check: 100000 outputs in
    // a row without a Timeout count as an endless loop.
    SORVAN_FUZZ_CHECK(!"the peer never asked for a timeout");
  }

  // The source is always the remote's address, even for fuzzer bytes. A rejected datagram is an
  // accepted outcome as long as the error has text.
  void deliver(std::span<const uint8_t> bytes) {
    const auto handled = peer.handle_input(
        now, rtc::Receive{rtc::Protocol::udp, kRemoteAddress, kPeerAddress, bytes});
    if (!handled) SORVAN_FUZZ_CHECK(!handled.error().empty());
  }

  // Exchanges datagrams until both sides are quiet, and only then moves the clock. The end is
  // tested after draining and polling, so work set off by the last timer is still delivered before
  // returning.
  void run_for(std::chrono::nanoseconds duration) {
    const auto end = now + duration;
    for (int guard = 0; guard < 100000; ++guard) {
      drain_peer();
      bool moved = false;
      while (auto d = answerer.poll()) {
        moved = true;
        deliver(d->bytes);
      }
      if (moved) continue;
      if (now >= end) return;
      auto next = std::min(peer_timeout, end);
      if (const auto t = answerer.next_timeout()) next = std::min(next, *t);
      // A timer that is already due would leave the clock where it is, so each move is at least 1
      // ms. With the next timer 20 ms away and the end 5 ms away, the clock moves 5 ms.
      now = std::max(next, now + 1ms);
      if (now >= peer_timeout)
        SORVAN_FUZZ_CHECK(peer.handle_input(now, rtc::TimeoutTick{}).has_value());
      if (const auto t = answerer.next_timeout(); t && now >= *t) answerer.handle_timeout(now);
    }
  }
};

std::optional<Link> connected_link() {
  const auto start = sorvan::base::Instant{} + 1h;
  auto peer = rtc::PeerConfig::defaults().build(start);
  SORVAN_FUZZ_CHECK(peer.has_value());
  SORVAN_FUZZ_CHECK(peer->add_local_candidate(rtc::LocalCandidate::host(kPeerAddress)).has_value());
  auto change = peer->sdp_api();
  const auto video = change.add_media(rtc::MediaKind::video, rtc::Direction::send_only, "s", "v");
  change.add_media(rtc::MediaKind::audio, rtc::Direction::send_only, "s", "a");
  auto applied = change.apply();
  SORVAN_FUZZ_CHECK(applied.has_value());
  auto answerer = TinyAnswerer::create(applied->first.text, kRemoteAddress, {});
  SORVAN_FUZZ_CHECK(answerer.has_value());
  const auto answer = rtc::SdpAnswer::from_sdp_string(answerer->answer_text());
  SORVAN_FUZZ_CHECK(answer.has_value());
  SORVAN_FUZZ_CHECK(peer->accept_answer(applied->second, *answer).has_value());
  // The second start only fills peer_timeout until the first drain replaces it. The video mid is
  // kept because writing frames later needs it.
  Link link{std::move(*peer), std::move(*answerer), video, start, start};
  link.run_for(2s);
  SORVAN_FUZZ_CHECK(link.connected);
  return link;
}

// A small IDR access unit, so that NACKs find packets to send again.
std::vector<uint8_t> access_unit(uint8_t seed) {
  std::vector<uint8_t> au{0, 0, 0, 1,    0x67, 0x42, 0xE0, 0x1F, 0x8D, 0x68, 0x14, 0x01, 0,
                          0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    0x65};
  // Setting bit 2 keeps each byte at 4 or above (seed 0 gives 4, not 0, at i = 0), so the filler
  // can never form a start code and split the unit.
  for (int i = 0; i < 2500; ++i) au.push_back(static_cast<uint8_t>(seed + i * 7) | 0x04);
  return au;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  auto link = connected_link();
  uint64_t frames = 0;
  while (!input.empty()) {
    const uint8_t op = input.byte();
    switch (op % 4) {
      case 0:
        link->deliver(input.piece());
        break;
      case 1: {
        // Feedback the remote really sends: well-framed RTCP, protected, any content.
        const auto compound = rtc::rtcp::parse_compound(input.piece());
        if (compound && !compound->packets.empty() && link->answerer.send_rtcp(compound->packets)) {
          while (auto d = link->answerer.poll()) link->deliver(d->bytes);
        }
        break;
      }
      case 2: {
        auto writer = link->peer.writer(link->video);
        SORVAN_FUZZ_CHECK(writer.has_value() && !writer->payload_params().empty());
        const auto au = access_unit(op);
        // Media time is the frame count at 3000 ticks of a 90 kHz clock, 1/30 s each: frame 3 is
        // at 9000/90000 = 0.1 s. It does not follow link->now, so frames may come in bursts or
        // after long gaps.
        const auto written = writer->write(writer->payload_params().front().payload_type, link->now,
                                           {frames * 3000, 90000}, au);
        if (!written) SORVAN_FUZZ_CHECK(!written.error().empty());
        ++frames;
        break;
      }
      default:
        // From 0 to 3999 ms; zero still delivers what the answerer has queued.
        link->run_for(std::chrono::milliseconds(input.u16() % 4000));
        break;
    }
    link->drain_peer();
  }
  return 0;
}
