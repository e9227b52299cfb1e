// The estimator, pacer and resend policy inside the peer, against the tiny answerer on a
// simulated wire: what leaves the peer is paced and numbered in order, transport feedback and
// REMB turn into estimate events, and NACKs are answered over RTX once per round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "rtc/cc/sequence_unwrapper.h"
#include "rtc/peer.h"
#include "rtc/peer/tiny_answerer.h"
#include "rtc/peer_bandwidth.h"
#include "rtc/peer_state.h"
#include "rtc/rtcp/ntp_time.h"
#include "rtc/rtp/header_extensions.h"

namespace sorvan::rtc {
namespace {

using namespace std::chrono_literals;
using testing::TinyAnswerer;

const SocketAddress kPeerAddress = SocketAddress::v4(127, 0, 0, 1, 41000);
const SocketAddress kAnswererAddress = SocketAddress::v4(127, 0, 0, 1, 41001);

std::vector<uint8_t> access_unit(uint8_t nal_header, size_t size, uint8_t seed) {
  std::vector<uint8_t> out = {0, 0, 0, 1,    0x67, 0x42, 0xE0, 0x1F, 0x8D, 0x68, 0x14, 0x01,      0,
                              0, 0, 1, 0x68, 0xCE, 0x3C, 0x80, 0,    0,    0,    1,    nal_header};
  for (size_t i = 1; i < size; ++i) out.push_back(static_cast<uint8_t>(seed + i * 13));
  return out;
}

// The peer with estimation on, the answerer, and the instant each RTP packet reached it.
struct Wire {
  Peer peer;
  TinyAnswerer answerer;
  Mid video;
  Mid audio;
  base::Instant now;
  base::Instant peer_timeout;
  std::vector<Event> events;
  std::vector<base::Instant> arrivals;  // one per answerer.rtp entry

  static Wire open(uint64_t initial_bitrate) {
    const base::Instant start = base::Instant{} + 2h;
    PeerConfig config = PeerConfig::defaults();
    config.enable_bwe(initial_bitrate);
    auto peer = config.build(start);
    EXPECT_TRUE(peer) << peer.error();
    EXPECT_TRUE(peer->add_local_candidate(LocalCandidate::host(kPeerAddress)));
    SdpChange change = peer->sdp_api();
    Mid video = change.add_media(MediaKind::video, Direction::send_only, "s", "v");
    Mid audio = change.add_media(MediaKind::audio, Direction::send_only, "s", "a");
    auto applied = change.apply();
    EXPECT_TRUE(applied);
    auto answerer = TinyAnswerer::create(applied->first.text, kAnswererAddress, {});
    EXPECT_TRUE(answerer) << answerer.error();
    Wire wire{std::move(*peer), std::move(*answerer), video, audio, start, start, {}, {}};
    auto answer = SdpAnswer::from_sdp_string(wire.answerer.answer_text());
    EXPECT_TRUE(answer);
    EXPECT_TRUE(wire.peer.accept_answer(applied->second, *answer));
    return wire;
  }

  void drain_peer() {
    for (int guard = 0; guard < 100000; ++guard) {
      auto out = peer.poll_output(now);
      ASSERT_TRUE(out) << out.error();
      if (auto* t = std::get_if<Transmit>(&*out)) {
        if (t->destination == answerer.address()) answerer.receive(now, t->source, t->contents);
        while (arrivals.size() < answerer.rtp.size()) arrivals.push_back(now);
      } else if (auto* e = std::get_if<Event>(&*out)) {
        events.push_back(*e);
      } else {
        peer_timeout = std::get<Timeout>(*out).at;
        return;
      }
    }
    FAIL() << "the peer never asked for a timeout";
  }

  void run_for(std::chrono::nanoseconds duration) {
    const base::Instant end = now + duration;
    for (;;) {
      drain_peer();
      bool moved = false;
      while (auto d = answerer.poll()) {
        moved = true;
        (void)peer.handle_input(now, Receive{Protocol::udp, d->source, d->destination,
                                             std::span<const uint8_t>(d->bytes)});
      }
      if (moved) continue;
      if (now >= end) return;
      base::Instant next = std::min(peer_timeout, end);
      if (auto t = answerer.next_timeout()) next = std::min(next, *t);
      now = std::max(next, now + 100us);
      if (now >= peer_timeout) (void)peer.handle_input(now, TimeoutTick{});
      if (auto t = answerer.next_timeout(); t && now >= *t) answerer.handle_timeout(now);
    }
  }

  std::vector<double> estimates() const {
    std::vector<double> out;
    for (const Event& e : events) {
      if (auto* v = std::get_if<EgressBitrateEstimate>(&e)) out.push_back(v->bits_per_second);
    }
    return out;
  }

  uint8_t payload_type(const Mid& mid) {
    return peer.writer(mid)->payload_params().front().payload_type;
  }
};

TEST(CcPeer, KeyFrameIsPacedAndNumberedInSendingOrderWithAudioFirst) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  const size_t before = wire.answerer.rtp.size();
  const uint8_t h264 = wire.payload_type(wire.video);
  const uint8_t opus = wire.payload_type(wire.audio);
  ASSERT_TRUE(wire.peer.writer(wire.video)
                  ->write(h264, wire.now, {0, 90000}, access_unit(0x65, 100'000, 3)));
  ASSERT_TRUE(wire.peer.writer(wire.audio)
                  ->write(opus, wire.now, {0, 48000}, std::vector<uint8_t>(120, 0x55)));
  const base::Instant written = wire.now;
  wire.run_for(300ms);
  std::vector<size_t> video;
  std::optional<size_t> audio;
  for (size_t i = before; i < wire.answerer.rtp.size(); ++i) {
    const auto& p = wire.answerer.rtp[i];
    if (p.payload_type == h264) video.push_back(i);
    if (p.payload_type == opus) audio = i;
  }
  ASSERT_GT(video.size(), 80u);
  ASSERT_TRUE(audio);
  // 100 kB at 2.5 × 8 Mbit/s take 40 ms: not one burst at the write.
  const auto spread = wire.arrivals[video.back()] - wire.arrivals[video.front()];
  EXPECT_GE(spread, 30ms);
  EXPECT_LE(spread, 60ms);
  EXPECT_LE(wire.arrivals[*audio] - written, 2ms);  // the audio did not wait behind the frame
  EXPECT_LT(*audio, video[20]);                     // behind at most the first burst
  // Transport-wide numbers follow the order on the wire, one counter over both streams.
  std::optional<uint16_t> previous;
  for (size_t i = before; i < wire.answerer.rtp.size(); ++i) {
    const auto number = rtp::transport_sequence(wire.answerer.rtp[i], rtp::kDefaultExtensionIds);
    ASSERT_TRUE(number);
    if (previous) {
      EXPECT_EQ(*number, static_cast<uint16_t>(*previous + 1));
    }
    previous = number;
  }
}

// Transport feedback as a receiver behind a 2 Mbit/s bottleneck would send it: each packet's
// arrival is when the bottleneck would have let it through.
class BottleneckReceiver {
 public:
  explicit BottleneckReceiver(double capacity_bps) : capacity_bps_(capacity_bps) {}

  void on_packets(const Wire& wire) {
    for (; seen_ < wire.answerer.rtp.size(); ++seen_) {
      const auto& packet = wire.answerer.rtp[seen_];
      const auto number = rtp::transport_sequence(packet, rtp::kDefaultExtensionIds);
      if (!number) continue;
      const auto size = static_cast<double>(rtp::serialized_size(packet) + 30);
      free_at_ = std::max(free_at_, wire.arrivals[seen_]) +
                 std::chrono::duration_cast<base::Clock::duration>(
                     std::chrono::duration<double>(size * 8 / capacity_bps_));
      pending_[unwrap_.unwrap(*number)] = free_at_;
    }
  }

  // Feedback for the run of consecutive numbers that has passed the bottleneck by `now`.
  std::optional<rtcp::TransportFeedback> feedback(base::Instant now) {
    rtcp::TransportFeedback f;
    f.sender_ssrc = 1;
    f.feedback_count = count_++;
    std::optional<int64_t> previous_us;
    std::optional<int64_t> previous_number;
    while (!pending_.empty() && pending_.begin()->second <= now &&
           (!previous_number || pending_.begin()->first == *previous_number + 1)) {
      const auto [number, arrival] = *pending_.begin();
      const int64_t at_us =
          std::chrono::duration_cast<std::chrono::microseconds>(arrival.time_since_epoch()).count();
      if (!previous_us) {
        const int64_t units = at_us / 64000;
        f.base_sequence = static_cast<uint16_t>(number);
        f.reference_time = static_cast<int32_t>(((units & 0xFFFFFF) ^ 0x800000) - 0x800000);
        previous_us = units * 64000;
      }
      f.packets.push_back(
          rtcp::PacketStatus{static_cast<uint16_t>(number), true, at_us - *previous_us});
      previous_us = at_us;
      previous_number = number;
      pending_.erase(pending_.begin());
    }
    if (f.packets.empty()) return std::nullopt;
    return f;
  }

 private:
  double capacity_bps_;
  size_t seen_ = 0;
  base::Instant free_at_{};
  cc::SequenceUnwrapper<16> unwrap_;
  std::map<int64_t, base::Instant> pending_;
  uint8_t count_ = 0;
};

TEST(CcPeer, TransportFeedbackFromABottleneckLowersTheEstimate) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  const uint8_t h264 = wire.payload_type(wire.video);
  BottleneckReceiver receiver(2'000'000);
  for (int frame = 0; frame < 120; ++frame) {  // 4 s of 30 kB frames: about 7 Mbit/s
    ASSERT_TRUE(
        wire.peer.writer(wire.video)
            ->write(h264, wire.now, {frame * 3000ull, 90000},
                    access_unit(frame == 0 ? 0x65 : 0x41, 30'000, static_cast<uint8_t>(frame))));
    for (int slice = 0; slice < 3; ++slice) {
      wire.run_for(11ms);
      receiver.on_packets(wire);
      if (slice == 2) {
        if (auto f = receiver.feedback(wire.now)) {
          ASSERT_TRUE(wire.answerer.send_rtcp({*f}));
        }
      }
    }
  }
  const auto estimates = wire.estimates();
  ASSERT_FALSE(estimates.empty());
  EXPECT_LE(estimates.back(), 2'000'000);
  EXPECT_GE(estimates.back(), 500'000);
}

TEST(CcPeer, RembAloneBecomesTheEstimate) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  ASSERT_TRUE(wire.estimates().empty());  // nothing heard yet, nothing reported
  ASSERT_TRUE(wire.answerer.send_rtcp({rtcp::ReceiverReport{1, {}}, rtcp::Remb{1, 1'500'000, {}}}));
  wire.run_for(50ms);
  ASSERT_EQ(wire.estimates().size(), 1u);
  EXPECT_DOUBLE_EQ(wire.estimates().back(), 1'500'000);
}

// Without transport-wide feedback or REMB, the receiver's reports alone move the estimate, and
// it reaches the session as the same estimate events; it never rises above the start rate.
TEST(CcPeer, ReceiverReportsAloneBecomeEstimates) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  auto writer = wire.peer.writer(wire.video);
  ASSERT_TRUE(writer->write(wire.payload_type(wire.video), wire.now, {0, 90000},
                            access_unit(0x65, 5000, 1)));
  wire.run_for(50ms);
  ASSERT_FALSE(wire.answerer.rtp.empty());
  const uint32_t ssrc = wire.answerer.rtp.back().ssrc;
  // 400 packets a second, `lost` of them lost; and a block about a stream that is not ours.
  uint32_t highest = 1000;
  int32_t cumulative = 0;
  const auto report = [&](int32_t lost) {
    highest += 400;
    cumulative += lost;
    rtcp::ReportBlock block;
    block.ssrc = ssrc;
    block.fraction_lost = static_cast<uint8_t>(lost * 256 / 400);
    block.extended_highest_sequence = highest;
    block.cumulative_lost = cumulative;
    rtcp::ReportBlock foreign{ssrc + 1, 255, 100000, highest, 0, 0, 0};
    ASSERT_TRUE(wire.answerer.send_rtcp({rtcp::ReceiverReport{1, {foreign, block}}}));
    wire.run_for(1s);
  };
  ASSERT_TRUE(wire.estimates().empty());
  report(0);  // the first: the start rate, reported
  ASSERT_FALSE(wire.estimates().empty());
  EXPECT_DOUBLE_EQ(wire.estimates().back(), 8'000'000);
  report(0);
  EXPECT_DOUBLE_EQ(wire.estimates().back(), 8'000'000);
  report(100);  // 25 %: cut by half of it
  EXPECT_NEAR(wire.estimates().back(), 7'000'000, 1000);
  report(20);  // 5 %: held
  EXPECT_NEAR(wire.estimates().back(), 7'000'000, 1000);
  for (int i = 0; i < 4; ++i) report(0);  // clean again: back up slowly, to the start rate only
  EXPECT_DOUBLE_EQ(wire.estimates().back(), 8'000'000);
  double top = 0;
  for (const double e : wire.estimates()) top = std::max(top, e);
  EXPECT_LE(top, 8'000'000);
}

TEST(CcPeer, RepeatedNackIsAnsweredOncePerRoundTrip) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  auto writer = wire.peer.writer(wire.video);
  const PayloadParams h264 = writer->payload_params().front();
  ASSERT_TRUE(h264.rtx_payload_type);
  ASSERT_TRUE(writer->write(h264.payload_type, wire.now, {0, 90000}, access_unit(0x65, 5000, 1)));
  wire.run_for(50ms);
  std::optional<rtp::Packet> lost;
  for (const auto& p : wire.answerer.rtp) {
    if (p.payload_type == h264.payload_type) lost = p;
  }
  ASSERT_TRUE(lost);
  const auto nack = [&] {
    ASSERT_TRUE(wire.answerer.send_rtcp(
        {rtcp::ReceiverReport{1, {}}, rtcp::Nack{1, lost->ssrc, {lost->sequence_number}}}));
    wire.run_for(20ms);
  };
  const auto resent = [&] {
    size_t n = 0;
    for (const auto& p : wire.answerer.rtp) n += p.payload_type == *h264.rtx_payload_type;
    return n;
  };
  nack();
  nack();  // within the round trip (200 ms until one is measured): the same request again
  EXPECT_EQ(resent(), 1u);
  wire.run_for(250ms);
  nack();
  EXPECT_EQ(resent(), 2u);
}

TEST(CcPeer, RoundTripFromReportBlocks) {
  struct Case {
    const char* name;
    std::chrono::milliseconds since_sender_report;
    std::chrono::milliseconds receiver_held;
    std::chrono::microseconds expected;  // 200 ms: the default, nothing measured
  };
  const base::Instant at = base::Instant{} + 3h;
  const auto units = [](std::chrono::milliseconds d) {
    return static_cast<uint32_t>(d.count() * 65536 / 1000);
  };
  for (const Case& c : {Case{"measured", 50ms, 30ms, 20ms}, Case{"same host", 30ms, 30ms, 1ms},
                        Case{"held longer than possible", 10ms, 30ms, 200ms}}) {
    EgressEstimator estimator(1'000'000);
    rtcp::ReportBlock block;
    block.last_sr = rtcp::compact_ntp(rtcp::NtpClock{}.ntp_time(at - c.since_sender_report));
    block.delay_since_last_sr = units(c.receiver_held);
    estimator.on_report_block(block, at);
    using Micros = std::chrono::duration<double, std::micro>;
    const double measured = Micros(estimator.rtt()).count();
    const double expected = Micros(c.expected).count();
    EXPECT_NEAR(measured, expected, 100) << c.name;
  }
}

}  // namespace
}  // namespace sorvan::rtc

namespace sorvan::rtc {
namespace {

// A frame counts as sent once its last packet has left the pacer, and only if none of its
// packets was dropped on the way: with far more queued than the pacer keeps, the oldest frames
// lose packets and do not count, and the count is what the receiver got whole.
TEST(CcPeer, FramesCountAsSentOnlyWhenEveryPacketLeft) {
  Wire wire = Wire::open(8'000'000);
  wire.run_for(1s);
  auto writer = wire.peer.writer(wire.video);
  const uint8_t h264 = wire.payload_type(wire.video);
  const size_t before = wire.answerer.rtp.size();
  ASSERT_TRUE(writer->write(h264, wire.now, {0, 90000}, access_unit(0x65, 100'000, 3)));
  EXPECT_EQ(wire.peer.writer(wire.video)->frames_sent(), 0u);
  EXPECT_GT(wire.peer.queued_media_packets(), 80u);
  wire.run_for(300ms);
  EXPECT_EQ(wire.peer.writer(wire.video)->frames_sent(), 1u);
  EXPECT_EQ(wire.peer.queued_media_packets(), 0u);
  const size_t per_frame = wire.answerer.rtp.size() - before;
  ASSERT_GT(per_frame, 80u);

  // 120 such frames at once: about 10,000 packets, more than the pacer holds.
  for (uint32_t i = 1; i <= 120; ++i) {
    ASSERT_TRUE(wire.peer.writer(wire.video)
                    ->write(h264, wire.now, {i * 3000ull, 90000}, access_unit(0x65, 100'000, 3)));
  }
  wire.run_for(8s);
  std::map<uint32_t, size_t> received;
  for (size_t i = before + per_frame; i < wire.answerer.rtp.size(); ++i) {
    const auto& p = wire.answerer.rtp[i];
    if (p.payload_type == h264) ++received[p.timestamp];
  }
  size_t whole = 0;
  for (const auto& [ts, n] : received) whole += n == per_frame ? 1 : 0;
  const uint64_t sent = wire.peer.writer(wire.video)->frames_sent() - 1;
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, 120u);
  EXPECT_EQ(sent, whole);
  EXPECT_EQ(wire.peer.queued_media_packets(), 0u);
}

}  // namespace
}  // namespace sorvan::rtc
