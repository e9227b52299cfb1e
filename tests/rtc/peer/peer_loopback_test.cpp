/*
 * Drives a Peer against a TinyAnswerer in one process and checks what reaches the far end:
 * connection setup, media, key frame requests, reports, retransmission and failure. Link holds
 * both sides and the one clock they share. A test opens a Link, adjusts it, accepts the answer,
 * and then lets run_for() carry datagrams both ways and move time; results gather in Link's lists
 * and in the answerer's. The PeerApi tests at the end call a Peer directly, with no run of the
 * wire.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "rtc/peer.h"
#include "rtc/peer/tiny_answerer.h"
#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtp/header_extensions.h"

namespace sorvan::rtc {
namespace {

using namespace std::chrono_literals;
using testing::TinyAnswerer;

// Labels on the simulated wire: Link hands datagrams over by function call, so neither port has to
// be free on the host.
const SocketAddress kPeerAddress = SocketAddress::v4(127, 0, 0, 1, 40000);
const SocketAddress kAnswererAddress = SocketAddress::v4(127, 0, 0, 1, 40001);

// Puts the four-byte start code before each NAL unit, so the input must come without one. A unit
// of 4 bytes gives 8 bytes of output.
std::vector<uint8_t> annex_b(const std::vector<std::vector<uint8_t>>& nals) {
  std::vector<uint8_t> out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// Makes a NAL unit of exactly size bytes, header included, so size must be at least 1. The filler
// climbs by 7 modulo 256: nal(0x41, 300, 9) goes on with 16, 23, 30. Two zero bytes are therefore
// never neighbours in it, and the body cannot hold a start code that would split the unit.
std::vector<uint8_t> nal(uint8_t header, size_t size, uint8_t seed) {
  std::vector<uint8_t> n(size);
  n[0] = header;
  for (size_t i = 1; i < size; ++i) n[i] = static_cast<uint8_t>(seed + i * 7);
  return n;
}

const std::vector<uint8_t> kSps = {0x67, 0x42, 0xE0, 0x1F, 0x8D, 0x68, 0x14, 0x01};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};

// NAL units back out of the RTP payloads of one access unit (RFC 6184 single, STAP-A, FU-A).
std::vector<std::vector<uint8_t>> depacketize(const std::vector<const rtp::Packet*>& packets) {
  // The packets must come in sending order, since a fragment is joined to whatever unit was opened
  // last.
  std::vector<std::vector<uint8_t>> out;
  for (const rtp::Packet* p : packets) {
    const auto& b = p->payload;
    if (b.empty()) continue;
    // The low five bits are the type: 0x65 gives 5, a whole unit on its own, while 24 is a STAP-A
    // and 28 an FU-A.
    const uint8_t type = b[0] & 0x1F;
    if (type == 24) {
      // After the one-byte STAP-A header each unit follows its own two-byte size, high byte first:
      // 0x00 0x08 announces 8 bytes. A size that runs past the payload ends the walk, and the
      // units read so far are kept.
      for (size_t i = 1; i + 2 <= b.size();) {
        const size_t size = (size_t{b[i]} << 8) | b[i + 1];
        i += 2;
        if (i + size > b.size()) break;
        out.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(i),
                         b.begin() + static_cast<std::ptrdiff_t>(i + size));
        i += size;
      }
    } else if (type == 28 && b.size() >= 2) {
      // The start bit opens a new unit. Its header is not sent as such but put together from the
      // top three bits of the first byte and the type in the second: 0x7C and 0x85 give 0x60 |
      // 0x05 = 0x65.
      if (b[1] & 0x80) out.push_back({static_cast<uint8_t>((b[0] & 0xE0) | (b[1] & 0x1F))});
      // Middle and end fragments add their bytes behind the two header bytes. A fragment that
      // arrives before any unit was opened is dropped; the end bit is not looked at.
      if (!out.empty()) out.back().insert(out.back().end(), b.begin() + 2, b.end());
    } else {
      out.push_back(b);
    }
  }
  return out;
}

// Our peer and the tiny answerer on a lossless simulated wire, on simulated time.
struct Link {
  Peer peer;
  TinyAnswerer answerer;
  PendingOffer pending;
  std::string offer;
  Mid video;
  Mid audio;
  // The one clock of both sides. run_for() moves it, and a test may set it by hand between calls.
  base::Instant now;
  // When the peer last asked to be woken. It is renewed by drain_peer(), so it is current only
  // after a drain.
  base::Instant peer_timeout;
  // Every event since open(), in order. Nothing clears the list, so tests can check the whole
  // history.
  std::vector<Event> events;
  // Errors the peer returned for datagrams of the answerer. They do not fail a test by themselves,
  // because some tests expect them; a test that wants none has to check.
  std::vector<std::string> input_errors;
  int drop_dtls_from_peer = 0;  // datagrams of the peer's DTLS flights lost on the wire
  // Sent to the peer from `spray_from` at every step of run_for, from the first one on.
  std::vector<std::vector<uint8_t>> spray;
  // Another port than the answerer's, so to the peer this is a source that no connectivity check
  // has vouched for.
  SocketAddress spray_from = SocketAddress::v4(127, 0, 0, 1, 40666);
  size_t sprayed = 0;         // before the peer connected
  size_t sent_elsewhere = 0;  // datagrams the peer addressed to anyone but the answerer
  // Every address the peer sent to, including the datagrams that drain_peer() then loses on
  // purpose.
  std::set<SocketAddress> destinations;

  // Builds both ends and makes the offer, video first and audio second, but does not apply the
  // answer. Between open() and accept() a test can still change the answerer or fill the spray.
  // The checks are EXPECT and not ASSERT because gtest's fatal macros need a function that returns
  // void.
  static Link open(TinyAnswerer::Options options, base::Instant start = base::Instant{} + 1h,
                   const PeerConfig& config = PeerConfig::defaults()) {
    auto peer = config.build(start);
    EXPECT_TRUE(peer) << peer.error();
    EXPECT_TRUE(peer->add_local_candidate(LocalCandidate::host(kPeerAddress)));
    SdpChange change = peer->sdp_api();
    const Mid video = change.add_media(MediaKind::video, Direction::send_only, "s", "v");
    const Mid audio = change.add_media(MediaKind::audio, Direction::send_only, "s", "a");
    auto applied = change.apply();
    EXPECT_TRUE(applied);
    auto answerer = TinyAnswerer::create(applied->first.text, kAnswererAddress, options);
    EXPECT_TRUE(answerer) << answerer.error();
    // This is aggregate initialization: the ten values match the first ten members of Link by
    // position, and the members from drop_dtls_from_peer on keep their defaults. A member added or
    // moved among the ten needs the same change here.
    return Link{std::move(*peer),
                std::move(*answerer),
                applied->second,
                applied->first.text,
                video,
                audio,
                start,
                start,
                {},
                {}};
  }

  // Hands the answer to the peer and returns a refusal instead of failing, so the caller decides
  // what it means. extra_candidates must be whole lines, each ending in CRLF.
  std::expected<void, sdp::Error> accept(std::string_view extra_candidates = {}) {
    std::string text = answerer.answer_text();
    if (!extra_candidates.empty()) {
      // Finds the end of the first candidate line, which the answer has to contain. The extra
      // lines go right behind it, so the answerer's real address stays ahead of them.
      const size_t end = text.find("\r\n", text.find("a=candidate:")) + 2;
      text.insert(end, extra_candidates);
    }
    auto answer = SdpAnswer::from_sdp_string(text);
    if (!answer) return std::unexpected(answer.error());
    return peer.accept_answer(pending, *answer);
  }

  // Polls the peer until it answers with a timeout, which means it has nothing more to say at this
  // instant. Datagrams reach the answerer at once, but its replies wait until run_for() polls for
  // them.
  void drain_peer() {
    // The bound turns a peer that produces output without end into a failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
      auto out = peer.poll_output(now);
      ASSERT_TRUE(out) << out.error();
      if (auto* t = std::get_if<Transmit>(&*out)) {
        EXPECT_EQ(t->source, kPeerAddress);
        destinations.insert(t->destination);
        // On a port shared by several protocols the first byte tells them apart: 20 to 63 is DTLS.
        // A handshake record starts with 22 and can be dropped here; STUN (0 to 3) and RTP (128 to
        // 191) always get through.
        const bool dtls = !t->contents.empty() && t->contents[0] >= 20 && t->contents[0] <= 63;
        if (dtls && drop_dtls_from_peer > 0) {
          --drop_dtls_from_peer;
          continue;
        }
        if (t->destination == answerer.address()) {
          answerer.receive(now, t->source, t->contents);
        } else {
          ++sent_elsewhere;
        }
      } else if (auto* e = std::get_if<Event>(&*out)) {
        events.push_back(*e);
      } else {
        peer_timeout = std::get<Timeout>(*out).at;
        // A timeout that lies in the past would mean that the peer had work due and did not do it
        // during this poll.
        EXPECT_GE(peer_timeout, now);
        return;
      }
    }
    FAIL() << "the peer never asked for a timeout";
  }

  // Simulated time by default. OpenSSL checks its handshake timer against its own clock, so
  // tests of DTLS retransmission run on the real one and sleep.
  void run_for(std::chrono::nanoseconds duration, bool real_time = false) {
    // The clock may jump ahead to the real one but never back, even if earlier steps took it
    // further.
    if (real_time) now = std::max(now, base::monotonic_now());
    const base::Instant end = now + duration;
    for (;;) {
      // The spray goes in at the top of each turn, before the peer is polled, so it lands between
      // the steps of ICE and of the handshake. Here success is the failure: the peer has to return
      // an error for every one of these datagrams.
      for (const auto& d : spray) {
        if (!connected()) ++sprayed;
        auto handled = peer.handle_input(
            now, Receive{Protocol::udp, spray_from, kPeerAddress, std::span<const uint8_t>(d)});
        if (handled) ADD_FAILURE() << "the peer took a datagram from an unchecked address";
      }
      drain_peer();
      bool moved = false;
      // Passes on everything the answerer has queued. Each datagram may make the peer speak again,
      // so the loop starts over at the same instant until both sides are quiet. The wire thus has
      // no delay, and a whole exchange can finish without time moving.
      while (auto d = answerer.poll()) {
        moved = true;
        auto handled = peer.handle_input(now, Receive{Protocol::udp, d->source, d->destination,
                                                      std::span<const uint8_t>(d->bytes)});
        if (!handled) input_errors.push_back(handled.error());
      }
      if (moved) continue;
      // Tested only after the wire is quiet, so timers due at the end still fire and their
      // datagrams still arrive before the return.
      if (now >= end) return;
      // Jumps straight to the nearest of three instants: the peer's timeout, the answerer's, or
      // the end.
      base::Instant next = std::min(peer_timeout, end);
      if (auto t = answerer.next_timeout()) next = std::min(next, *t);
      // Moves at least 1 ms, so a timeout equal to now cannot stall the loop. Because of this a
      // run may pass its end by a fraction of a millisecond.
      next = std::max(next, now + 1ms);
      if (real_time) {
        std::this_thread::sleep_until(next);
        // A sleep can last longer than asked, so the clock is read again to keep now in step with
        // OpenSSL's.
        next = std::max(next, base::monotonic_now());
      }
      now = next;
      // The peer gets a tick only once its own timeout is due. Waking it on every step would hide
      // a timeout it reported too late.
      if (now >= peer_timeout) {
        auto ticked = peer.handle_input(now, TimeoutTick{});
        EXPECT_TRUE(ticked) << ticked.error();
      }
      if (auto t = answerer.next_timeout(); t && now >= *t) answerer.handle_timeout(now);
    }
  }

  template <typename T>
  std::vector<T> events_of() const {
    std::vector<T> out;
    for (const Event& e : events) {
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    }
    return out;
  }
  // Stays true once a Connected event was seen, even if the connection is lost later; ask
  // peer.is_alive() for the present state.
  bool connected() const { return !events_of<Connected>().empty(); }

  // Picks packets in order of arrival. The pointers lead into answerer.rtp, so collect them again
  // after another run, or copy what has to outlast it.
  std::vector<const rtp::Packet*> received(uint8_t payload_type) const {
    std::vector<const rtp::Packet*> out;
    for (const auto& p : answerer.rtp) {
      if (p.payload_type == payload_type) out.push_back(&p);
    }
    return out;
  }
};

// setup is the role the answerer takes, and the peer ends up with the other one.
struct ConnectCase {
  const char* name;
  sdp::SetupRole setup;
  dtls::SrtpProfile profile;
};

class PeerConnects : public ::testing::TestWithParam<ConnectCase> {};

// The full path in one test: connect, write two video frames and one audio packet, then check
// payloads, header fields and sender reports as the answerer decrypted them.
TEST_P(PeerConnects, MediaArrivesDecryptedAndReassembled) {
  TinyAnswerer::Options options;
  options.setup = GetParam().setup;
  options.profiles = {GetParam().profile};
  Link link = Link::open(options);
  ASSERT_TRUE(link.accept());
  link.run_for(2s);
  ASSERT_TRUE(link.connected());
  EXPECT_TRUE(link.answerer.dtls_connected());
  EXPECT_EQ(link.answerer.profile(), GetParam().profile);
  EXPECT_TRUE(link.peer.is_alive());
  std::vector<ice::ConnectionState> states;
  for (const auto& s : link.events_of<IceStateChange>()) states.push_back(s.state);
  // The whole list is compared, so a skipped, repeated or extra state fails as well.
  EXPECT_EQ(states, (std::vector{ice::ConnectionState::checking, ice::ConnectionState::connected,
                                 ice::ConnectionState::completed}));

  auto video = link.peer.writer(link.video);
  auto audio = link.peer.writer(link.audio);
  ASSERT_TRUE(video && audio);
  ASSERT_FALSE(video->payload_params().empty());
  const PayloadParams h264 = video->payload_params().front();
  EXPECT_EQ(h264.codec, Codec::h264);
  EXPECT_EQ(h264.clock_rate, 90000u);
  EXPECT_TRUE(h264.rtx_payload_type);
  const PayloadParams opus = audio->payload_params().front();
  EXPECT_EQ(opus.codec, Codec::opus);
  EXPECT_EQ(opus.clock_rate, 48000u);
  EXPECT_EQ(opus.channels, 2);

  // An IDR with its parameter sets, big enough to need FU-A, then a small P frame.
  const std::vector<std::vector<uint8_t>> idr = {kSps, kPps, nal(0x65, 5000, 3)};
  const std::vector<std::vector<uint8_t>> p_frame = {nal(0x41, 300, 9)};
  // Both frames are written at this one instant although their media times differ. The sender
  // report check below measures from here, together with the timestamp of the last frame.
  const base::Instant written = link.now;
  ASSERT_TRUE(video->write(h264.payload_type, link.now, {1000, 90000}, annex_b(idr)));
  ASSERT_TRUE(video->write(h264.payload_type, link.now, {4000, 90000}, annex_b(p_frame)));
  const std::vector<uint8_t> opus_packet = {0xFC, 0xFF, 0xFE, 1, 2, 3};
  ASSERT_TRUE(audio->write(opus.payload_type, link.now, {960, 48000}, opus_packet));
  link.run_for(3s);

  const auto packets = link.received(h264.payload_type);
  ASSERT_GE(packets.size(), 6u);  // STAP-A, five FU-A fragments at least, the P frame
  std::map<uint32_t, std::vector<const rtp::Packet*>> frames;
  // One access unit shares one timestamp, so this sorts the packets into frames and keeps the
  // arrival order within each, as depacketize() needs.
  for (const auto* p : packets) frames[p->timestamp].push_back(p);
  ASSERT_EQ(frames.size(), 2u);
  const auto& first = frames.at(packets.front()->timestamp);
  const auto& second = frames.at(packets.back()->timestamp);
  // Media times 1000 and 4000 at 90 kHz are 3000 ticks apart. Only the difference is compared, so
  // the stream may start from any timestamp.
  EXPECT_EQ(packets.back()->timestamp - packets.front()->timestamp, 3000u);
  EXPECT_EQ(depacketize(first), idr);
  EXPECT_EQ(depacketize(second), p_frame);
  EXPECT_EQ(first.front()->payload[0] & 0x1F, 24);  // parameter sets in one STAP-A
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_LE(packets[i]->payload.size(), 1200u);
    // The marker bit must be set on the last packet of each frame and on no other.
    const bool last_of_frame = packets[i] == first.back() || packets[i] == second.back();
    EXPECT_EQ(packets[i]->marker, last_of_frame) << i;
    if (i > 0) {
      // The cast keeps the check right across the wrap: 0 after 65535 gives -65535, which is 1 in
      // 16 bits.
      EXPECT_EQ(
          static_cast<uint16_t>(packets[i]->sequence_number - packets[i - 1]->sequence_number), 1);
    }
    EXPECT_EQ(rtp::mid(*packets[i], rtp::kDefaultExtensionIds), link.video);
    EXPECT_TRUE(rtp::transport_sequence(*packets[i], rtp::kDefaultExtensionIds));
  }

  const auto sound = link.received(opus.payload_type);
  ASSERT_EQ(sound.size(), 1u);
  EXPECT_EQ(sound[0]->payload, opus_packet);
  EXPECT_EQ(rtp::mid(*sound[0], rtp::kDefaultExtensionIds), link.audio);
  EXPECT_NE(sound[0]->ssrc, packets[0]->ssrc);

  // SR + SDES for the video stream, with the packet count so far.
  bool report = false;
  // Looks at neighbours, since the SDES is expected right behind its sender report. The bound i +
  // 1 < size() keeps the second index valid and also holds for an empty list.
  for (size_t i = 0; i + 1 < link.answerer.rtcp.size(); ++i) {
    const auto* sr = std::get_if<rtcp::SenderReport>(&link.answerer.rtcp[i]);
    if (!sr || sr->ssrc != packets[0]->ssrc) continue;
    report = true;
    // All video was written before the run that produced the reports and none follows, so each
    // report must already give the full count.
    EXPECT_EQ(sr->packet_count, packets.size());
    // NTP and RTP time of one instant: the RTP clock ran on from the last frame by the NTP
    // time that passed since it was written.
    const auto ntp_seconds = [](uint64_t ntp) {
      return static_cast<double>(ntp >> 32) + static_cast<double>(ntp & 0xFFFFFFFF) / 4294967296.0;
    };
    // This config sets no wall clock, so the expected NTP time comes from reading the simulated
    // instant's time since its epoch as system time.
    const double elapsed =
        ntp_seconds(sr->ntp_time) -
        ntp_seconds(rtcp::ntp_time_from_system(std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                written.time_since_epoch()))));
    EXPECT_GT(elapsed, 0.05);  // the first report waits at least 74 ms at these rates
    // The unsigned difference survives a wrap of the RTP timestamp. A report 0.1 s after the write
    // must stand 9000 ticks past the last frame, give or take 2 for rounding.
    EXPECT_NEAR(static_cast<double>(sr->rtp_timestamp - packets.back()->timestamp), elapsed * 90000,
                2);
    const auto* sdes = std::get_if<rtcp::Sdes>(&link.answerer.rtcp[i + 1]);
    ASSERT_TRUE(sdes);
    ASSERT_EQ(sdes->chunks.size(), 1u);
    EXPECT_EQ(sdes->chunks[0].ssrc, sr->ssrc);
    ASSERT_FALSE(sdes->chunks[0].items.empty());
    EXPECT_EQ(sdes->chunks[0].items[0].type, rtcp::kSdesCname);
    // The same CNAME has to stand in the offer and in the report, since a receiver ties the
    // streams of one sender together by it.
    EXPECT_NE(link.offer.find("cname:" + sdes->chunks[0].items[0].text), std::string::npos);
  }
  // Without this the loop above would also pass if no sender report had come at all.
  EXPECT_TRUE(report);
  EXPECT_EQ(link.answerer.undecryptable, 0u);
  EXPECT_TRUE(link.input_errors.empty());
}

// The names give the peer's role and the field gives the answerer's: an active answerer starts
// DTLS as the client, which leaves the server side to us.
INSTANTIATE_TEST_SUITE_P(Roles, PeerConnects,
                         ::testing::Values(ConnectCase{"we_are_server_gcm", sdp::SetupRole::active,
                                                       dtls::SrtpProfile::aead_aes_128_gcm},
                                           ConnectCase{"we_are_server_cm", sdp::SetupRole::active,
                                                       dtls::SrtpProfile::aes128_cm_sha1_80},
                                           ConnectCase{"we_are_client_gcm", sdp::SetupRole::passive,
                                                       dtls::SrtpProfile::aead_aes_128_gcm},
                                           ConnectCase{"we_are_client_cm", sdp::SetupRole::passive,
                                                       dtls::SrtpProfile::aes128_cm_sha1_80}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs with both DTLS roles, since the peer checks the certificate at a different point of the
// handshake as client than as server.
TEST(PeerLoopback, FingerprintMismatchNeverConnects) {
  for (const auto setup : {sdp::SetupRole::active, sdp::SetupRole::passive}) {
    TinyAnswerer::Options options;
    options.setup = setup;
    options.announce_wrong_fingerprint = true;
    Link link = Link::open(options);
    ASSERT_TRUE(link.accept());
    // Simulated time, so 20 seconds cost next to nothing and leave room for every retry.
    link.run_for(20s);
    EXPECT_FALSE(link.connected());
    EXPECT_FALSE(link.peer.is_alive());
    const bool named = std::any_of(
        link.input_errors.begin(), link.input_errors.end(),
        [](const std::string& e) { return e.find("fingerprint") != std::string::npos; });
    EXPECT_TRUE(named);  // the reason comes out of handle_input
    EXPECT_TRUE(link.answerer.rtp.empty());
    auto video = link.peer.writer(link.video);
    // The writer can still be had from a peer that has failed; the write below is what gets
    // refused.
    ASSERT_TRUE(video);
    const auto pt = video->payload_params().front().payload_type;
    EXPECT_FALSE(video->write(pt, link.now, {0, 90000}, annex_b({kSps, kPps, nal(0x65, 50, 1)})));
  }
}

// What someone off the path can send at our port before and during the handshake.
enum class Spray { alert, junk, client_hello, srtcp };

struct SprayCase {
  const char* name;
  sdp::SetupRole setup;
  Spray spray;
};

// Returns the first datagram of a DTLS client that has nothing to do with this session. Unlike the
// handmade records it is a valid start of a handshake, so the source address is the ground for
// turning it away. The client has to be started before it has anything to poll.
std::vector<uint8_t> foreign_client_hello() {
  auto certificate = dtls::Certificate::generate();
  EXPECT_TRUE(certificate);
  auto client = dtls::Transport::create(*certificate, dtls::Role::client, {1, 2, 3});
  EXPECT_TRUE(client);
  (*client)->start(base::Instant{});
  auto hello = (*client)->poll_datagram();
  EXPECT_TRUE(hello);
  // Falls back to an empty datagram, so a failed EXPECT is reported without reading an empty
  // optional.
  return hello.value_or(std::vector<uint8_t>{});
}

class PeerUnderSpray : public ::testing::TestWithParam<SprayCase> {};

// The spray runs through the whole test, after the connection as well, and run_for() fails if the
// peer accepts any of it. The rest checks that the real handshake and the media do not suffer.
TEST_P(PeerUnderSpray, OnlyTheCheckedRemoteReachesDtlsAndTheHandshakeCompletes) {
  TinyAnswerer::Options options;
  options.setup = GetParam().setup;
  Link link = Link::open(options);
  switch (GetParam().spray) {
    case Spray::alert:  // plaintext fatal handshake_failure, 15 bytes
      link.spray.push_back({21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40});
      break;
    case Spray::junk:  // a handshake record of one byte, 14 bytes
      link.spray.push_back({22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
      break;
    case Spray::client_hello:
      link.spray.push_back(foreign_client_hello());
      break;
    case Spray::srtcp:
      // A first byte of 0x80 lies in the range of RTP and RTCP and the second, 200, marks a sender
      // report, so this tests the media path where the other cases aim at DTLS.
      link.spray.push_back({0x80, 200, 0, 6, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      break;
  }
  ASSERT_TRUE(link.accept());
  link.run_for(3s);
  // sprayed stops counting at the Connected event, so this proves that the spray really overlapped
  // with ICE and the handshake.
  EXPECT_GE(link.sprayed, 4u);  // with each step of ICE and of the handshake
  ASSERT_TRUE(link.connected());
  EXPECT_TRUE(link.peer.is_alive()) << link.peer.failure();
  EXPECT_TRUE(link.answerer.dtls_connected());
  EXPECT_EQ(link.sent_elsewhere, 0u);  // no flight, no alert, nothing toward the sprayer
  auto audio = link.peer.writer(link.audio);
  ASSERT_TRUE(audio);
  // One audio packet shows that the keys from the sprayed handshake match on both sides.
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{5, 6}}));
  link.run_for(100ms);
  ASSERT_FALSE(link.answerer.rtp.empty());
  EXPECT_EQ(link.answerer.rtp.back().payload, (std::vector<uint8_t>{5, 6}));
}

INSTANTIATE_TEST_SUITE_P(
    Offpath, PeerUnderSpray,
    ::testing::Values(SprayCase{"server_alert", sdp::SetupRole::active, Spray::alert},
                      SprayCase{"server_junk", sdp::SetupRole::active, Spray::junk},
                      SprayCase{"server_hello", sdp::SetupRole::active, Spray::client_hello},
                      SprayCase{"server_srtcp", sdp::SetupRole::active, Spray::srtcp},
                      SprayCase{"client_alert", sdp::SetupRole::passive, Spray::alert},
                      SprayCase{"client_junk", sdp::SetupRole::passive, Spray::junk},
                      SprayCase{"client_hello", sdp::SetupRole::passive, Spray::client_hello}),
    [](const auto& info) { return std::string(info.param.name); });

// Three links one after the other: a wrong certificate, an answerer that stays silent, and a
// healthy connection, whose reason must be empty.
TEST(PeerLoopback, FailuresBeforeTheConnectionNameTheirReason) {
  {
    TinyAnswerer::Options options;
    options.announce_wrong_fingerprint = true;
    Link link = Link::open(options);
    ASSERT_TRUE(link.accept());
    link.run_for(20s);
    EXPECT_FALSE(link.peer.is_alive());
    // The prefix names the stage that failed and the rest carries the cause, so both are checked.
    EXPECT_TRUE(link.peer.failure().starts_with("DTLS handshake failed: ")) << link.peer.failure();
    EXPECT_NE(link.peer.failure().find("fingerprint"), std::string::npos) << link.peer.failure();
  }
  {
    Link link = Link::open({});
    // Set before accept(), so not one connectivity check gets a reply and ICE has to give up by
    // itself.
    link.answerer.answer_checks = false;
    ASSERT_TRUE(link.accept());
    link.run_for(40s);
    EXPECT_FALSE(link.connected());
    EXPECT_FALSE(link.peer.is_alive());
    EXPECT_EQ(link.peer.failure(), "ICE connection failed");
  }
  {
    Link link = Link::open({});
    ASSERT_TRUE(link.accept());
    link.run_for(1s);
    EXPECT_TRUE(link.peer.is_alive());
    EXPECT_EQ(link.peer.failure(), "");
  }
}

// An answer with thousands of candidates: the first 64 are kept (one warning names the rest),
// and no check ever goes to an address the host cannot send to.
TEST(PeerLoopback, AnswerCandidatesAreBoundedAndOnlyRoutableOnesChecked) {
  Link link = Link::open({});
  std::string extra =
      "a=candidate:2 1 udp 1 224.0.0.251 5353 typ host\r\n"
      "a=candidate:3 1 udp 1 255.255.255.255 9 typ host\r\n"
      "a=candidate:4 1 udp 1 0.0.0.0 9 typ host\r\n";
  for (int i = 0; i < 3000; ++i) {
    // Each pass gives a new address and port: 250 hosts for each value of the third octet. The
    // last one, i = 2999, has third octet 1 + 11 = 12, host 1 + 249 = 250 and port 22999.
    extra += fmt::format("a=candidate:{} 1 udp 1 127.0.{}.{} {} typ host\r\n", 10 + i, 1 + i / 250,
                         1 + i % 250, 20000 + i);
  }
  ASSERT_TRUE(link.accept(extra));
  const auto warnings = link.peer.take_warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("the first 64 are ignored"), std::string::npos) << warnings[0];
  // Taking the warnings empties the list, so a second call must find nothing.
  EXPECT_TRUE(link.peer.take_warnings().empty());
  link.run_for(5s);
  // The answerer's own candidate is ahead of the extra ones, so it survives the limit and the
  // connection still comes up.
  ASSERT_TRUE(link.connected());
  EXPECT_LE(link.destinations.size(), 64u);
  for (const SocketAddress& d : link.destinations) {
    EXPECT_FALSE(d.is_multicast() || d.is_broadcast() || d.is_unspecified()) << d.to_string();
  }
}

TEST(PeerLoopback, LostHandshakeFlightsAreSentAgainOnTheTimeoutsWeAreGiven) {
  for (const auto setup : {sdp::SetupRole::active, sdp::SetupRole::passive}) {
    TinyAnswerer::Options options;
    options.setup = setup;
    // Starts on the real clock because run_for() is used in real time below.
    Link link = Link::open(options, base::monotonic_now());
    link.drop_dtls_from_peer = 1;  // our first flight is lost, whichever role we have
    const base::Instant began = link.now;
    ASSERT_TRUE(link.accept());
    // Ends before the first retransmission is due at 400 ms, so a connection by now would mean
    // that nothing was lost.
    link.run_for(300ms, true);
    EXPECT_FALSE(link.connected());
    // Goes on in slices of 100 ms for at most 3 s and stops at the first slice that ends
    // connected. The time measured below can therefore be up to about one slice late.
    for (int i = 0; i < 30 && !link.connected(); ++i) link.run_for(100ms, true);
    EXPECT_TRUE(link.connected()) << (setup == sdp::SetupRole::active ? "server" : "client");
    // Shows that a flight was in fact dropped and the delay was not chance.
    EXPECT_EQ(link.drop_dtls_from_peer, 0);
    // It took a retransmission, the first after 400 ms, and came when the peer asked for its
    // timeout, not on some later tick.
    EXPECT_GE(link.now - began, 350ms);
    EXPECT_LT(link.now - began, 950ms);
  }
}

// The first frame teaches the writer the parameter sets; the second brings a bare IDR and must
// still go out with them in front, so that a decoder can start there.
TEST(PeerLoopback, IdrWithoutParameterSetsGetsTheNewestOnes) {
  Link link = Link::open({});
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  const auto pt = video->payload_params().front().payload_type;
  const auto idr = nal(0x65, 100, 5);
  ASSERT_TRUE(video->write(pt, link.now, {0, 90000}, annex_b({kSps, kPps, idr})));
  ASSERT_TRUE(video->write(pt, link.now, {3000, 90000}, annex_b({idr})));
  link.run_for(100ms);
  const auto packets = link.received(pt);
  // Two packets for each frame: a STAP-A with both parameter sets, and the 100-byte IDR, which
  // fits in one packet. Packets 2 and 3 are thus the second frame.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(depacketize({packets[2], packets[3]}),
            (std::vector<std::vector<uint8_t>>{kSps, kPps, idr}));
}

TEST(PeerLoopback, PacketsCarryTheInstantTheyLeaveNotTheLastOneThePeerSaw) {
  TinyAnswerer::Options options;
  options.keep_abs_send_time = true;
  const base::Instant start = base::Instant{} + 1h;
  Link link = Link::open(options, start);
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto audio = link.peer.writer(link.audio);
  // The caller writes 40 ms after the peer last heard from it, then polls.
  link.now += 40ms;
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{1, 2}}));
  // Drains directly instead of calling run_for(), so the clock cannot move between the write and
  // the check.
  link.drain_peer();
  ASSERT_EQ(link.answerer.rtp.size(), 1u);
  const auto* stamp = link.answerer.rtp[0].extension(rtp::kDefaultExtensionIds.abs_send_time);
  ASSERT_TRUE(stamp);
  // The extension is a 24-bit count of seconds with 18 fractional bits, taken here from the peer's
  // start. About 1.04 s gives roughly 272630; a stamp from the last instant the peer was told of
  // would be near 262144.
  const uint32_t value = rtp::abs_send_time_value(link.now - start);
  EXPECT_EQ(stamp->data,
            (std::vector<uint8_t>{static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}));
}

// Seven feedback messages go in and four requests must come out. The rest are a repeat or name a
// stream that the peer does not send.
TEST(PeerLoopback, PliAndFirBecomeKeyframeRequestsOfTheirSection) {
  Link link = Link::open({});
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  auto audio = link.peer.writer(link.audio);
  ASSERT_TRUE(video->write(video->payload_params().front().payload_type, link.now, {0, 90000},
                           annex_b({kSps, kPps, nal(0x65, 100, 5)})));
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{1, 2}}));
  link.run_for(100ms);
  // The SSRCs are chosen by the peer, so the test learns them from packets that arrived. Zero
  // stands for not found.
  uint32_t video_ssrc = 0;
  for (const auto& p : link.answerer.rtp) {
    if (p.payload_type == video->payload_params().front().payload_type) video_ssrc = p.ssrc;
  }
  ASSERT_NE(video_ssrc, 0u);
  const uint32_t me = link.answerer.own_ssrc;
  // Each message is led by an empty receiver report, because a compound RTCP packet has to begin
  // with a report.
  ASSERT_TRUE(link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Pli{me, video_ssrc}}));
  ASSERT_TRUE(
      link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Fir{me, 0, {{video_ssrc, 1}}}}));
  // The same FIR again is its retransmission; feedback about an SSRC we do not send asks
  // for nothing.
  ASSERT_TRUE(
      link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Fir{me, 0, {{video_ssrc, 1}}}}));
  ASSERT_TRUE(link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Pli{me, 12345}}));
  uint32_t audio_ssrc = 0;
  for (const auto& p : link.answerer.rtp) {
    if (p.payload_type == audio->payload_params().front().payload_type) audio_ssrc = p.ssrc;
  }
  ASSERT_NE(audio_ssrc, 0u);
  ASSERT_TRUE(link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Pli{me, audio_ssrc}}));
  // Carries number 2 for a foreign SSRC. It must not use that number up for the video stream,
  // whose own FIR with number 2 below still has to count as new.
  ASSERT_TRUE(
      link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Fir{me, 0, {{12345, 2}}}}));
  // Delivers the first six before the last FIR is sent, which fixes the order of the requests
  // checked below.
  link.run_for(100ms);
  ASSERT_TRUE(
      link.answerer.send_rtcp({rtcp::ReceiverReport{me, {}}, rtcp::Fir{me, 0, {{video_ssrc, 2}}}}));
  link.run_for(100ms);
  // PLI (video), FIR (video), PLI naming the audio stream (reported with its own mid: the
  // caller asks for a key frame whatever the media), and the new FIR.
  const auto requests = link.events_of<KeyframeRequest>();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].mid, link.video);
  EXPECT_EQ(requests[0].kind, KeyframeRequestKind::pli);
  EXPECT_EQ(requests[1].mid, link.video);
  EXPECT_EQ(requests[1].kind, KeyframeRequestKind::fir);
  EXPECT_EQ(requests[2].mid, link.audio);
  EXPECT_EQ(requests[2].kind, KeyframeRequestKind::pli);
  EXPECT_EQ(requests[3].mid, link.video);
  EXPECT_EQ(requests[3].kind, KeyframeRequestKind::fir);
}

// NTP time is fixed point: whole seconds in the upper 32 bits and a fraction of 2^32 in the lower.
// A lower half of 0x80000000 is half a second.
double ntp_seconds(uint64_t ntp) {
  return static_cast<double>(ntp >> 32) + static_cast<double>(ntp & 0xFFFFFFFF) / 4294967296.0;
}

// Writes two seconds of audio and video, then checks each sender report against the wall clock.
// Both streams must map the same wall time to the same media time, or a receiver could not play
// them in sync.
TEST(PeerLoopback, SenderReportsMapWallClockTimeToTheRtpClockOfBothStreams) {
  using namespace std::chrono;
  const base::Instant start = base::Instant{} + 1h;
  const auto wall = system_clock::time_point{} + seconds(1'800'000'000);
  PeerConfig config = PeerConfig::defaults();
  // Ties the start instant to a known wall time, so the expected NTP values can be worked out
  // exactly.
  config.wall_clock = wall;
  Link link = Link::open({}, start, config);
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  auto audio = link.peer.writer(link.audio);
  const uint8_t video_pt = video->payload_params().front().payload_type;
  const uint8_t audio_pt = audio->payload_params().front().payload_type;
  // Both streams count from one media base, as the session writes them.
  const base::Instant base = link.now;
  for (uint64_t k = 0; k < 100; ++k) {
    const base::Instant t = base + k * 20ms;
    link.now = t;
    // Media time follows the clock in both units: at k = 2, 1920 / 48000 and 3600 / 90000 are both
    // 40 ms. Video goes out on even k, which makes 25 frames a second.
    ASSERT_TRUE(audio->write(audio_pt, t, {k * 960, 48000}, {{1, 2, 3}}));
    if (k % 2 == 0) {
      const auto frame =
          k == 0 ? annex_b({kSps, kPps, nal(0x65, 300, 1)}) : annex_b({nal(0x41, 80, 2)});
      ASSERT_TRUE(video->write(video_pt, t, {k * 1800, 90000}, frame));
    }
    link.run_for(20ms);
  }
  // The first packet of each stream was written at base with media time 0, so its timestamp is the
  // zero point that reports are measured from.
  const auto first_timestamp = [&](uint8_t pt) { return link.received(pt).at(0)->timestamp; };
  // Keyed by SSRC, with the first timestamp and the clock rate of that stream.
  const std::map<uint32_t, std::pair<uint32_t, double>> streams = {
      {link.received(video_pt).at(0)->ssrc, {first_timestamp(video_pt), 90000.0}},
      {link.received(audio_pt).at(0)->ssrc, {first_timestamp(audio_pt), 48000.0}}};
  // Seconds from 1900, where NTP time begins, to 1970: 25567 days of 86400 s.
  const double unix_to_ntp = 2'208'988'800.0;
  const double wall_at_base =
      duration<double>(wall.time_since_epoch()).count() + duration<double>(base - start).count();
  std::map<uint32_t, int> reports;
  for (const auto& packet : link.answerer.rtcp) {
    const auto* sr = std::get_if<rtcp::SenderReport>(&packet);
    if (!sr) continue;
    const auto stream = streams.find(sr->ssrc);
    // A report for a stream that sent nothing fails here.
    ASSERT_NE(stream, streams.end());
    ++reports[sr->ssrc];
    // Wall-clock NTP time of the run, and the same media instant on the stream's RTP clock.
    const double since_base = ntp_seconds(sr->ntp_time) - unix_to_ntp - wall_at_base;
    // A report must not be dated before the first packet or after the end of the run.
    EXPECT_GE(since_base, 0.0);
    EXPECT_LE(since_base, duration<double>(link.now - base).count());
    const double rtp_seconds =
        static_cast<double>(sr->rtp_timestamp - stream->second.first) / stream->second.second;
    // Two ticks of the stream's own clock are allowed: about 22 µs for video and 42 µs for audio.
    EXPECT_NEAR(rtp_seconds, since_base, 2 / stream->second.second) << sr->ssrc;
  }
  EXPECT_GE(reports.size(), 2u);
  for (const auto& [ssrc, count] : reports) EXPECT_GE(count, 2) << ssrc;
}

// Plays a receiver that sends no media and therefore measures its round trip with a reference time
// in an extended report. The peer has to send that time back together with how long it held it.
TEST(PeerLoopback, ReceiverReferenceTimeIsAnsweredOnceWithDlrrInTheReportedStream) {
  using namespace std::chrono;
  const base::Instant start = base::Instant{} + 1h;
  PeerConfig config = PeerConfig::defaults();
  config.wall_clock = system_clock::time_point{} + seconds(1'800'000'000);
  const rtcp::NtpClock receiver_clock(start, *config.wall_clock);  // a receiver in sync with us
  Link link = Link::open({}, start, config);
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  auto audio = link.peer.writer(link.audio);
  ASSERT_TRUE(video->write(video->payload_params().front().payload_type, link.now, {0, 90000},
                           annex_b({kSps, kPps, nal(0x65, 100, 5)})));
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{1, 2}}));
  link.run_for(50ms);
  const uint32_t video_ssrc =
      link.received(video->payload_params().front().payload_type).at(0)->ssrc;
  const uint32_t me = link.answerer.own_ssrc;
  const base::Instant sent = link.now;
  const uint64_t reference = receiver_clock.ntp_time(sent);
  // The report block names the video stream, and that is the stream whose reports must bring the
  // answer.
  ASSERT_TRUE(link.answerer.send_rtcp({rtcp::ReceiverReport{me, {{video_ssrc, 0, 0, 1, 0, 0, 0}}},
                                       rtcp::ExtendedReport{me, {reference}, {}}}));
  // The search starts behind the reports that are already there, so an older one cannot be taken
  // for the answer.
  const size_t before = link.answerer.rtcp.size();
  std::optional<rtcp::DlrrItem> answer;
  uint32_t answered_in = 0;
  base::Instant arrived;
  while (!answer && link.now - sent < 3s) {
    // Steps of 1 ms pin the arrival down to about that much, which is what the round trip below is
    // allowed to be off by.
    link.run_for(1ms);
    for (size_t i = before; i < link.answerer.rtcp.size() && !answer; ++i) {
      const auto* xr = std::get_if<rtcp::ExtendedReport>(&link.answerer.rtcp[i]);
      if (xr && !xr->dlrr.empty()) {
        answer = xr->dlrr.front();
        answered_in = xr->ssrc;
        arrived = link.now;
      }
    }
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answered_in, video_ssrc);
  EXPECT_EQ(answer->ssrc, me);
  // Only the middle 32 bits of the reference come back: 16 bits of seconds and 16 of the fraction,
  // so one unit is 1/65536 s.
  EXPECT_EQ(answer->last_rr, rtcp::compact_ntp(reference));
  // The receiver's round trip (RFC 3611 §4.5): arrival − LRR − DLRR; the simulated wire has no
  // delay, and we step time by 1 ms (65.5 units).
  const uint32_t rtt = rtcp::compact_ntp(receiver_clock.ntp_time(arrived)) - answer->last_rr -
                       answer->delay_since_last_rr;
  EXPECT_LE(rtt, 66u);
  // The answer waits for the next regular report, so the peer must give a holding time above zero.
  // Left out, the wait would look like network delay.
  EXPECT_GT(answer->delay_since_last_rr, 0u);
  // Answered once: later reports carry no DLRR until the next RRTR.
  link.run_for(2s);
  size_t answers = 0;
  for (size_t i = before; i < link.answerer.rtcp.size(); ++i) {
    const auto* xr = std::get_if<rtcp::ExtendedReport>(&link.answerer.rtcp[i]);
    if (xr && !xr->dlrr.empty()) ++answers;
  }
  EXPECT_EQ(answers, 1u);
}

class PeerNack : public ::testing::TestWithParam<bool> {};

// Runs with and without a negotiated RTX payload type. A lost packet may come back on the RTX
// stream; with no such stream the NACK must have no effect.
TEST_P(PeerNack, IsAnsweredByRtxOnly) {
  const bool with_rtx = GetParam();
  TinyAnswerer::Options options;
  options.drop_rtx = !with_rtx;
  Link link = Link::open(options);
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  const PayloadParams h264 = video->payload_params().front();
  // Makes sure that the answer had the effect this case is about before anything is read into the
  // packets.
  ASSERT_EQ(h264.rtx_payload_type.has_value(), with_rtx);
  ASSERT_TRUE(video->write(h264.payload_type, link.now, {0, 90000},
                           annex_b({kSps, kPps, nal(0x65, 3000, 5)})));
  link.run_for(100ms);
  const auto sent = link.received(h264.payload_type);
  ASSERT_GE(sent.size(), 2u);
  // A copy and not a pointer, because answerer.rtp grows when the retransmission arrives.
  const rtp::Packet lost = *sent[1];
  const size_t before = link.answerer.rtp.size();
  ASSERT_TRUE(link.answerer.send_rtcp(
      {rtcp::ReceiverReport{1, {}}, rtcp::Nack{1, lost.ssrc, {lost.sequence_number, 60000}}}));
  link.run_for(100ms);
  if (!with_rtx) {
    // The packet is never sent twice under its own number.
    EXPECT_EQ(link.answerer.rtp.size(), before);
    return;
  }
  const auto rtx = link.received(*h264.rtx_payload_type);
  ASSERT_EQ(rtx.size(), 1u);  // 60000 was never sent
  EXPECT_EQ(link.answerer.rtp.size(), before + 1);
  EXPECT_NE(rtx[0]->ssrc, lost.ssrc);
  EXPECT_EQ(rtx[0]->timestamp, lost.timestamp);
  ASSERT_GE(rtx[0]->payload.size(), 2u);
  // An RTX payload begins with the original sequence number, high byte first: 0x1234 comes as 0x12
  // 0x34. The lost payload follows unchanged, hence the offset of 2 in the comparison below.
  EXPECT_EQ((rtx[0]->payload[0] << 8) | rtx[0]->payload[1], lost.sequence_number);
  EXPECT_TRUE(std::equal(rtx[0]->payload.begin() + 2, rtx[0]->payload.end(), lost.payload.begin(),
                         lost.payload.end()));
  const auto original_number = rtp::transport_sequence(lost, rtp::kDefaultExtensionIds);
  const auto rtx_number = rtp::transport_sequence(*rtx[0], rtp::kDefaultExtensionIds);
  ASSERT_TRUE(original_number && rtx_number);
  EXPECT_NE(*rtx_number, *original_number);  // every send has its own transport-wide number
}

INSTANTIATE_TEST_SUITE_P(Rtx, PeerNack, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "rtx" : "no_rtx"; });

TEST(PeerLoopback, PeerThatStopsAnsweringGoesDisconnected) {
  Link link = Link::open({});
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  // Already long enough for several refreshes but shorter than the 30 s of consent, so the count
  // of answered checks below is what proves that refreshing goes on.
  link.run_for(20s);  // consent keeps being refreshed while the answerer answers
  EXPECT_TRUE(link.peer.is_alive());
  const size_t answered = link.answerer.checks_answered;
  EXPECT_GE(answered, 4u);
  link.answerer.answer_checks = false;
  // Consent lapses 30 s after the last answered check, at most one interval (6 s) ago.
  link.run_for(23s);
  EXPECT_TRUE(link.peer.is_alive());
  link.run_for(8s);
  EXPECT_FALSE(link.peer.is_alive());
  const auto states = link.events_of<IceStateChange>();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().state, ice::ConnectionState::disconnected);
  auto audio = link.peer.writer(link.audio);
  EXPECT_FALSE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{1, 2}}));
}

// The answer picks one payload type out of several offered. From then on the writer must list and
// accept that one alone.
TEST(PeerLoopback, AnswerPayloadTypesWin) {
  TinyAnswerer::Options options;
  options.h264_choice = 2;  // the third H.264 entry of the offer
  Link link = Link::open(options);
  ASSERT_TRUE(link.accept());
  auto video = link.peer.writer(link.video);
  ASSERT_EQ(video->payload_params().size(), 1u);
  const auto offered = sdp::default_video_codecs();
  EXPECT_EQ(video->payload_params()[0].payload_type, offered[2].payload_type);
  EXPECT_EQ(video->payload_params()[0].fmtp, offered[2].fmtp);
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  // Three writes that differ in one thing each: a type that was offered but not chosen, the chosen
  // type with a time base of 48000, and the chosen type with the right 90000.
  EXPECT_FALSE(video->write(offered[0].payload_type, link.now, {0, 90000},
                            annex_b({kSps, kPps, nal(0x65, 10, 1)})));
  EXPECT_FALSE(video->write(offered[2].payload_type, link.now, {0, 48000},
                            annex_b({kSps, kPps, nal(0x65, 10, 1)})));
  EXPECT_TRUE(video->write(offered[2].payload_type, link.now, {0, 90000},
                           annex_b({kSps, kPps, nal(0x65, 10, 1)})));
}

// Throws 6000 random datagrams at a live session under the answerer's address, then checks that it
// still carries media.
TEST(PeerLoopback, ForgedDatagramsOfEveryKindLeaveTheSessionStanding) {
  Link link = Link::open({});
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  // A fixed seed, so a failure comes back with the same datagrams on the next run.
  std::mt19937 random(99);
  // First bytes from the ranges of STUN, DTLS and RTP, from their edges, and from outside all of
  // them, so that each branch of the sorting is met.
  const uint8_t firsts[] = {0, 1, 3, 20, 21, 22, 23, 63, 128, 144, 191, 200, 255};
  size_t rejected = 0;
  for (int i = 0; i < 6000; ++i) {
    // Lengths run from 0 to 199, so empty and cut-off datagrams are among them.
    std::vector<uint8_t> d(random() % 200);
    for (auto& b : d) b = static_cast<uint8_t>(random());
    if (!d.empty()) d[0] = firsts[random() % std::size(firsts)];
    // DTLS-looking records get a plausible version and epoch so that they reach OpenSSL's
    // record layer; STUN-looking ones the magic cookie.
    if (d.size() > 13 && d[0] >= 20 && d[0] <= 63) {
      d[1] = 0xFE;
      d[2] = 0xFD;
      d[3] = 0;
      d[4] = static_cast<uint8_t>(random() % 2);
    }
    // A STUN header is 20 bytes, with the cookie in bytes 4 to 7.
    if (d.size() > 20 && d[0] <= 3) {
      d[4] = 0x21, d[5] = 0x12, d[6] = 0xA4, d[7] = 0x42;
    }
    // From the peer's own address: what an off-path attacker who spoofs it can send.
    const auto r =
        link.peer.handle_input(link.now, Receive{Protocol::udp, kAnswererAddress, kPeerAddress, d});
    // Not every datagram has to give an error, since some may be ignored without one. The test
    // asks for at least one error and for a session that lives on.
    if (!r) ++rejected;
  }
  EXPECT_GT(rejected, 0u);
  link.run_for(200ms);
  EXPECT_TRUE(link.peer.is_alive());
  auto audio = link.peer.writer(link.audio);
  const size_t before = link.answerer.rtp.size();
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{7, 7}}));
  link.run_for(100ms);
  // Exactly one new packet: nothing that was forged made the peer send media, and its own still
  // decrypts.
  ASSERT_EQ(link.answerer.rtp.size(), before + 1);
  EXPECT_EQ(link.answerer.rtp.back().payload, (std::vector<uint8_t>{7, 7}));
}

TEST(PeerLoopback, ARejectedVideoSectionLeavesAudioWorking) {
  TinyAnswerer::Options options;
  options.reject_video = true;
  Link link = Link::open(options);
  ASSERT_TRUE(link.accept());
  link.run_for(1s);
  ASSERT_TRUE(link.connected());
  auto video = link.peer.writer(link.video);
  // A rejected section keeps its writer, but with no payload type in it, so each write to it is
  // refused.
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->payload_params().empty());
  const auto refused =
      video->write(96, link.now, {0, 90000}, annex_b({kSps, kPps, nal(0x65, 10, 1)}));
  ASSERT_FALSE(refused);
  auto audio = link.peer.writer(link.audio);
  ASSERT_TRUE(
      audio->write(audio->payload_params().front().payload_type, link.now, {0, 48000}, {{3, 4}}));
  link.run_for(100ms);
  // Counts all media that arrived, so this also shows that the refused video write sent nothing.
  ASSERT_EQ(link.answerer.rtp.size(), 1u);
  EXPECT_EQ(link.answerer.rtp[0].payload, (std::vector<uint8_t>{3, 4}));
}

TEST(PeerApi, CandidateRulesAndAnswerChecks) {
  auto peer = PeerConfig::defaults().build(base::Instant{});
  ASSERT_TRUE(peer);
  const auto link_local =
      peer->add_local_candidate(LocalCandidate::host(SocketAddress::v4(169, 254, 3, 4, 5000)));
  ASSERT_FALSE(link_local);
  EXPECT_NE(link_local.error().reason.find("link-local"), std::string::npos);
  // Refused because its base address is not a local candidate yet. The same call succeeds below,
  // once the host candidate has been added, so the order of the calls matters.
  EXPECT_FALSE(peer->add_local_candidate(LocalCandidate::server_reflexive(
      SocketAddress::v4(203, 0, 113, 5, 6000), SocketAddress::v4(192, 0, 2, 2, 6000))));
  ASSERT_TRUE(
      peer->add_local_candidate(LocalCandidate::host(SocketAddress::v4(192, 0, 2, 2, 6000))));
  ASSERT_TRUE(peer->add_local_candidate(LocalCandidate::server_reflexive(
      SocketAddress::v4(203, 0, 113, 5, 6000), SocketAddress::v4(192, 0, 2, 2, 6000))));

  SdpChange empty = peer->sdp_api();
  // A change without any media gives no offer, and it does not use up the one offer a peer can
  // make.
  EXPECT_FALSE(empty.apply());
  SdpChange change = peer->sdp_api();
  change.add_media(MediaKind::video, Direction::send_only, "stream", "video");
  change.add_media(MediaKind::audio, Direction::send_only, "stream", "audio");
  auto applied = change.apply();
  ASSERT_TRUE(applied);
  const std::string& offer = applied->first.text;
  for (const char* line :
       {"a=setup:actpass", "a=group:BUNDLE 0 1", "a=rtcp-mux-only", "a=msid:stream video",
        "a=msid:stream audio", "typ srflx raddr 192.0.2.2 rport 6000", "a=fingerprint:sha-256 "}) {
    EXPECT_NE(offer.find(line), std::string::npos) << line;
  }
  SdpChange again = peer->sdp_api();
  again.add_media(MediaKind::audio, Direction::send_only, "stream", "more");
  EXPECT_FALSE(again.apply());  // one offer per peer

  auto answerer = TinyAnswerer::create(offer, kAnswererAddress, {});
  ASSERT_TRUE(answerer);
  auto answer = SdpAnswer::from_sdp_string(answerer->answer_text());
  ASSERT_TRUE(answer);
  // An id other than that of the pending offer. The refusal must leave the real offer open, since
  // it is answered further down.
  const auto foreign = peer->accept_answer(PendingOffer{applied->second.id + 2}, *answer);
  ASSERT_FALSE(foreign);
  EXPECT_FALSE(foreign.error().diagnostic().empty());

  std::string no_fingerprint = answerer->answer_text();
  // Cuts out each fingerprint line together with its CRLF, at whatever level of the SDP it stands,
  // until none is left.
  for (size_t at; (at = no_fingerprint.find("a=fingerprint:")) != std::string::npos;) {
    no_fingerprint.erase(at, no_fingerprint.find("\r\n", at) + 2 - at);
  }
  auto unsigned_answer = SdpAnswer::from_sdp_string(no_fingerprint);
  // The text still parses; it is accept_answer() that refuses it, because without a fingerprint
  // the DTLS certificate could not be checked.
  ASSERT_TRUE(unsigned_answer);
  EXPECT_FALSE(peer->accept_answer(applied->second, *unsigned_answer));
  EXPECT_FALSE(SdpAnswer::from_sdp_string("v=0\r\nthis is not sdp\r\n"));

  // Works after two refused answers, so a refusal does not consume the pending offer. Acceptance
  // does, as the next call shows.
  ASSERT_TRUE(peer->accept_answer(applied->second, *answer));
  EXPECT_FALSE(peer->accept_answer(applied->second, *answer));  // answered already
  // No section of the offer has this mid.
  EXPECT_FALSE(peer->writer("7"));
}

TEST(PeerApi, InputBeforeTheAnswerIsAnErrorThatLeavesThePeerUsable) {
  auto peer = PeerConfig::defaults().enable_bwe(300'000).build(base::Instant{});
  ASSERT_TRUE(peer);
  // The estimator is there only when the config asked for it, which the next line checks from the
  // other side.
  EXPECT_TRUE(peer->bwe());
  EXPECT_FALSE(PeerConfig::defaults().build(base::Instant{})->bwe());
  // An empty datagram, short ones with first bytes of DTLS (0x16) and of RTP or RTCP (0x80), and
  // two that belong to neither.
  const std::vector<std::vector<uint8_t>> junk = {
      {}, {0x16, 0xFE, 0xFD}, {0x80, 0xC8, 0, 1}, {0x80, 0x60, 0, 1}, {0x42}, {0xFF, 0xFF}};
  for (const auto& d : junk) {
    const auto r = peer->handle_input(base::Instant{},
                                      Receive{Protocol::udp, kAnswererAddress, kPeerAddress, d});
    // Each one has to be reported as an error, yet none may end the peer, which is still waiting
    // for its answer.
    EXPECT_FALSE(r);
  }
  EXPECT_TRUE(peer->is_alive());
  const auto out = peer->poll_output(base::Instant{});
  ASSERT_TRUE(out);
  // The first poll already gives a timeout: the junk has left nothing queued to send and no event
  // behind.
  EXPECT_TRUE(std::holds_alternative<Timeout>(*out));
}

}  // namespace
}  // namespace sorvan::rtc
