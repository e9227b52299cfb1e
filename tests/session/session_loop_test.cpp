#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "session/session_fake_peer.h"
#include "session/session_loop.h"

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakePeer;

const base::Instant kT0 = base::Instant{} + 1000s;

// One loop on a scripted peer and hand-driven time, with real channels, a real Opus encoder and
// a real socket on loopback.
struct LoopRig {
  explicit LoopRig(SessionLoopParams p = {}) : params(std::move(p)) {
    if (params.video_mid.empty()) params.video_mid = "0";
    if (params.audio_mid.empty()) params.audio_mid = "1";
    if (params.configured_bitrate == 0) params.configured_bitrate = 4'000'000;
    shared.stop = std::make_shared<std::atomic<bool>>(false);
    shared.keyframe_request = std::make_shared<std::atomic<bool>>(false);
    shared.target_bitrate = std::make_shared<std::atomic<uint32_t>>(params.configured_bitrate);
    shared.video_stats = std::make_shared<media::SharedVideoStats>();
    shared.telemetry = make_shared_telemetry();
  }

  SessionLoopResult run() {
    auto s = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
    EXPECT_TRUE(s.has_value());
    s->set_non_blocking();
    socket.emplace(std::move(*s));
    auto opus = SessionOpusEncoder::create();
    EXPECT_TRUE(opus.has_value());
    SessionLoop loop(params, shared, peer, *socket, video.second, audio.second, *opus, clock);
    SessionLoopResult result = loop.run();
    if (flush_bound) {
      after_run = result;
      result = loop.flush(*flush_bound);
    }
    return result;
  }

  // Ends the loop (by the stop flag) once `at` is reached.
  void stop_at(base::Instant at) {
    chain([this, at](FakePeer&, base::Instant now) {
      if (now >= at) shared.stop->store(true);
    });
  }
  // Adds a step to the peer's per-poll hook.
  void chain(std::function<void(FakePeer&, base::Instant)> step) {
    auto before = peer.on_poll;
    peer.on_poll = [before, step](FakePeer& p, base::Instant now) {
      if (before) before(p, now);
      step(p, now);
    };
  }
  // Runs `action` once, at the first poll at or after `at`.
  void once_at(base::Instant at, std::function<void(FakePeer&, base::Instant)> action) {
    auto done = std::make_shared<bool>(false);
    chain([at, action, done](FakePeer& p, base::Instant now) {
      if (!*done && now >= at) {
        *done = true;
        action(p, now);
      }
    });
  }
  void connect_at(base::Instant at) {
    once_at(at, [](FakePeer& p, base::Instant) {
      p.script.push_back(rtc::Output{rtc::Event{rtc::Connected{}}});
    });
  }
  void offer_frame(bool key, base::Instant capture, size_t size = 8,
                   std::optional<base::Instant> encoded = std::nullopt) {
    media::EncodedVideoFrame f;
    if (encoded) f.encoded_time = *encoded;
    f.data = {0, 0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41), 1, 2, 3};
    f.data.resize(size);
    f.capture_time = capture;
    f.is_keyframe = key;
    ASSERT_EQ(video.first.try_send(std::move(f)), base::SendResult::sent);
  }

  SessionLoopParams params;
  SessionLoopShared shared;
  FakePeer peer;
  FakeClock clock{kT0};
  std::pair<base::Sender<media::EncodedVideoFrame>, base::Receiver<media::EncodedVideoFrame>>
      video = base::make_bounded_channel<media::EncodedVideoFrame>(media::kVideoChannelCapacity);
  std::pair<base::Sender<media::AudioPacket>, base::Receiver<media::AudioPacket>> audio =
      base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
  std::optional<UdpSocket> socket;
  std::optional<base::Clock::duration> flush_bound;  // flush after the loop when set
  std::optional<SessionLoopResult> after_run;
};

TEST(SessionLoop, VideoOnlyAfterTheConnectionAndFromAKeyFrameOn) {
  LoopRig rig({.audio = false});
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant now) {
    rig.offer_frame(true, now);  // before the connection: dropped
    rig.offer_frame(false, now);
  });
  rig.connect_at(kT0 + 20ms);
  rig.once_at(kT0 + 30ms, [&](FakePeer&, base::Instant now) {
    rig.shared.keyframe_request->store(false);
    rig.offer_frame(false, now);  // connected, no key frame yet: dropped, key frame asked for
  });
  rig.once_at(kT0 + 31ms, [&](FakePeer&, base::Instant) {
    EXPECT_TRUE(rig.shared.keyframe_request->exchange(false));
  });
  rig.once_at(kT0 + 40ms, [&](FakePeer&, base::Instant now) {
    rig.offer_frame(true, now - 5ms);
    rig.offer_frame(false, now);
  });
  rig.stop_at(kT0 + 60ms);
  const SessionLoopResult result = rig.run();

  const auto video = rig.peer.written_on("0");
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].payload[4], 0x65);
  EXPECT_EQ(video[1].payload[4], 0x41);
  EXPECT_EQ(video[0].payload_type, 96);  // the first H.264 entry of the video section
  EXPECT_EQ(video[0].clock_rate, 90'000u);
  // The connection instant is the media base: 15 ms later is 1350 ticks.
  EXPECT_EQ(video[0].rtp_time, 1350u);
  EXPECT_EQ(video[0].wall_clock, kT0 + 35ms);
  EXPECT_EQ(video[1].rtp_time, 1800u);
  EXPECT_EQ(result.video_frames_sent, 2u);
  EXPECT_EQ(result.connected_at, kT0 + 20ms);
}

TEST(SessionLoop, FramesWithOneCaptureInstantGetTimestampsTAndTPlusOne) {
  LoopRig rig({.audio = false});
  rig.connect_at(kT0);
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant now) {
    rig.offer_frame(true, now);
    rig.offer_frame(false, now);
    rig.offer_frame(false,
                    kT0 - 1s);  // before the media base: taken as the base, still later than t
  });
  rig.stop_at(kT0 + 20ms);
  rig.run();
  const auto video = rig.peer.written_on("0");
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].rtp_time, 900u);
  EXPECT_EQ(video[1].rtp_time, 901u);
  EXPECT_EQ(video[2].rtp_time, 902u);
  EXPECT_EQ(video[2].wall_clock, kT0);
}

TEST(SessionLoop, FrameDroppedWithoutAnH264PayloadTypeStillCountsAsTheKeyFrame) {
  LoopRig rig({.audio = false});
  rig.peer.params = {{111, "1", rtc::Codec::opus}, {97, "0", rtc::Codec::other}};
  rig.connect_at(kT0);
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant now) {
    rig.offer_frame(true, now);
    rig.shared.keyframe_request->store(false);
    rig.offer_frame(false, now);
  });
  rig.stop_at(kT0 + 20ms);
  const auto result = rig.run();
  EXPECT_TRUE(rig.peer.written_on("0").empty());
  EXPECT_EQ(result.video_frames_sent, 0u);
  // The delta frame was not taken as "before the first key frame".
  EXPECT_FALSE(rig.shared.keyframe_request->load());
}

TEST(SessionLoop, RefusedWritesAreNotCounted) {
  LoopRig rig({.audio = false});
  rig.peer.refuse_writes = true;
  rig.connect_at(kT0);
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant now) { rig.offer_frame(true, now); });
  rig.stop_at(kT0 + 200ms);
  const auto result = rig.run();
  EXPECT_EQ(result.video_frames_sent, 0u);
  EXPECT_EQ(result.audio_packets_sent, 0u);
}

TEST(SessionLoop, TimeLimits) {
  struct Case {
    const char* name;
    std::optional<uint32_t> max_seconds;
    std::optional<base::Clock::duration> connect_after;
    base::Clock::duration ends_after;  // at the first whole-second boundary reached
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"connected: max_seconds after the connection", 6, 2s, 8s, std::nullopt},
      {"connected late in a second", 2, 1500ms, 3500ms, std::nullopt},
      {"zero: ends as soon as connected", 0, 300ms, 300ms, std::nullopt},
      {"never connected: max_seconds + 12", 6, std::nullopt, 18s, "ICE connection timed out"},
      {"never connected, zero", 0, std::nullopt, 12s, "ICE connection timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig({.max_seconds = c.max_seconds, .audio = false});
    if (c.connect_after) rig.connect_at(kT0 + *c.connect_after);
    rig.stop_at(kT0 + 60s);  // a safety net; every case ends before it
    const auto result = rig.run();
    EXPECT_EQ(result.error, c.error);
    const auto ended = rig.clock.now() - kT0;
    EXPECT_GE(ended, c.ends_after);
    EXPECT_LT(ended, c.ends_after + 10ms);
  }
}

TEST(SessionLoop, WithoutATimeLimitItWaitsUntilStoppedOrThePeerDies) {
  LoopRig stopped({.audio = false});
  stopped.stop_at(kT0 + 40s);
  EXPECT_EQ(stopped.run().error, std::nullopt);
  EXPECT_GE(stopped.clock.now() - kT0, 40s);

  // A peer that dies before it ever connected is a failure with the stack's reason.
  struct Case {
    const char* reason;
    const char* error;
  };
  for (const Case& c : {Case{"DTLS handshake failed: the peer's certificate does not match",
                             "DTLS handshake failed: the peer's certificate does not match"},
                        Case{"", "ICE connection failed"}}) {
    LoopRig dead({.audio = false});
    dead.once_at(kT0 + 3s, [&](FakePeer& p, base::Instant) {
      p.alive = false;
      p.failure = c.reason;
    });
    dead.stop_at(kT0 + 60s);
    EXPECT_EQ(dead.run().error, c.error);
    EXPECT_LT(dead.clock.now() - kT0, 3s + 10ms);
  }
}

// A live peer that the stack ends without a disconnected state (the viewer closed DTLS) is the
// connection lost too; one that never connected is a failure (above).
TEST(SessionLoop, APeerThatDiesWhileLiveIsDisconnected) {
  LoopRig rig({.audio = false});
  rig.connect_at(kT0 + 10ms);
  rig.once_at(kT0 + 20ms, [](FakePeer& p, base::Instant) { p.alive = false; });
  rig.stop_at(kT0 + 100ms);
  EXPECT_EQ(rig.run().error, "ICE disconnected");
  EXPECT_LT(rig.clock.now() - kT0, 21ms);
  EXPECT_EQ(rig.shared.telemetry->snapshot().ice_state, "disconnected");
}

TEST(SessionLoop, StopFlagAlreadySetSkipsTheLoop) {
  LoopRig rig;
  rig.shared.stop->store(true);
  const auto result = rig.run();
  EXPECT_EQ(rig.peer.polls, 0);
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.start, kT0);
  EXPECT_EQ(session_duration_seconds(result, kT0 + 1500ms, true), 1.5);
  EXPECT_EQ(session_duration_seconds(result, kT0 + 1500ms, false), 0.0);
}

TEST(SessionLoop, IceStates) {
  struct Case {
    const char* name;
    bool connect_first;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"disconnected while live ends the session", true, "ICE disconnected"},
      {"disconnected before any connection is no error", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig({.audio = false});
    if (c.connect_first) rig.connect_at(kT0 + 10ms);
    rig.once_at(kT0 + 20ms, [](FakePeer& p, base::Instant) {
      p.script.push_back(
          rtc::Output{rtc::Event{rtc::IceStateChange{rtc::ice::ConnectionState::checking}}});
      p.script.push_back(
          rtc::Output{rtc::Event{rtc::IceStateChange{rtc::ice::ConnectionState::disconnected}}});
    });
    rig.stop_at(kT0 + 100ms);
    const auto result = rig.run();
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(rig.shared.telemetry->snapshot().ice_state, "disconnected");
    if (c.error) {
      EXPECT_LT(rig.clock.now() - kT0, 21ms);
    } else {
      EXPECT_GE(rig.clock.now() - kT0, 100ms);
    }
  }
}

TEST(SessionLoop, ConnectionEventUpdatesTheRecordAndAsksForAKeyFrame) {
  LoopRig rig({.audio = false, .configured_bitrate = 6'000'000});
  rig.connect_at(kT0 + 5ms);
  rig.once_at(kT0 + 6ms, [&](FakePeer&, base::Instant) {
    EXPECT_TRUE(rig.shared.keyframe_request->exchange(false));
    const StreamTelemetry r = rig.shared.telemetry->snapshot();
    EXPECT_EQ(r.state, "live");
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.ice_state, "connected");
    EXPECT_TRUE(r.bwe_enabled);
    EXPECT_EQ(r.bwe_target_bps, 6'000'000u);
  });
  rig.once_at(kT0 + 10ms, [](FakePeer& p, base::Instant) {
    p.script.push_back(rtc::Output{rtc::Event{rtc::KeyframeRequest{}}});
  });
  rig.once_at(kT0 + 11ms, [&](FakePeer&, base::Instant) {
    EXPECT_TRUE(rig.shared.keyframe_request->exchange(false));
  });
  rig.stop_at(kT0 + 20ms);
  rig.run();
}

TEST(SessionLoop, SilenceKeepAliveAboutFiftyASecondAndOneAfterAStall) {
  LoopRig rig({.audio = false});
  rig.connect_at(kT0 + 500ms);
  // A 300 ms stall of the loop one second after the connection.
  rig.once_at(kT0 + 1500ms, [&](FakePeer&, base::Instant) { rig.clock.advance(300ms); });
  rig.stop_at(kT0 + 2500ms);
  const auto result = rig.run();
  const auto audio = rig.peer.written_on("1");
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio.front().payload_type, 111);
  EXPECT_EQ(audio.front().clock_rate, 48'000u);
  EXPECT_LE(audio.front().rtp_time, 960u);
  size_t before_stall = 0;
  size_t first_second_after = 0;
  for (const auto& a : audio) {
    if (a.wall_clock < kT0 + 1500ms) ++before_stall;
  }
  // 1 s connected before the stall: 50 packets, give or take the first tick.
  EXPECT_GE(before_stall, 49u);
  EXPECT_LE(before_stall, 51u);
  // After the stall: one packet, then the 20 ms rhythm again, never a burst.
  for (size_t i = before_stall; i + 1 < audio.size(); ++i) {
    EXPECT_EQ(audio[i + 1].rtp_time - audio[i].rtp_time, 960u);
  }
  for (const auto& a : audio) {
    if (a.wall_clock >= kT0 + 1800ms && a.wall_clock < kT0 + 2500ms) ++first_second_after;
  }
  EXPECT_GE(first_second_after, 34u);
  EXPECT_LE(first_second_after, 36u);
  EXPECT_EQ(result.audio_packets_sent, audio.size());
  // The stall re-anchored the timeline to the clock: the jump is about 300 ms, not 20.
  const uint64_t jump = audio[before_stall].rtp_time - audio[before_stall - 1].rtp_time;
  EXPECT_GT(jump, 13'000u);
}

TEST(SessionLoop, CapturedPacketsOnlyOnceConnected) {
  LoopRig rig({.audio = true});
  auto offer_packets = [&](int n) {
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(rig.audio.first.try_send(media::AudioPacket{}), base::SendResult::sent);
  };
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant) { offer_packets(5); });
  rig.connect_at(kT0 + 20ms);
  rig.once_at(kT0 + 30ms, [&](FakePeer&, base::Instant) { offer_packets(3); });
  rig.stop_at(kT0 + 200ms);
  const auto result = rig.run();
  // No silence of its own when sound is wanted: only the three packets after the connection.
  const auto audio = rig.peer.written_on("1");
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(result.audio_packets_sent, 3u);
  // Written in one go, within 60 ms of each other: consecutive timestamps.
  EXPECT_EQ(audio[0].rtp_time, 480u);
  EXPECT_EQ(audio[1].rtp_time, 1440u);
  EXPECT_EQ(audio[2].rtp_time, 2400u);
}

TEST(SessionLoop, EstimatesMoveTheTargetAndTheStackIsToldOnce) {
  LoopRig rig({.audio = false, .configured_bitrate = 8'000'000});
  rig.connect_at(kT0);
  // 800 kB of video in the last second: 6.4 Mbit/s actually sent.
  rig.once_at(kT0 + 5ms,
              [&](FakePeer&, base::Instant now) { rig.offer_frame(true, now, 800'000); });
  rig.once_at(kT0 + 10ms, [](FakePeer& p, base::Instant) {
    p.script.push_back(rtc::Output{
        rtc::Event{rtc::EgressBitrateEstimate{std::numeric_limits<double>::infinity()}}});
    p.script.push_back(rtc::Output{rtc::Event{rtc::EgressBitrateEstimate{std::nan("")}}});
    p.script.push_back(rtc::Output{rtc::Event{rtc::EgressBitrateEstimate{2'000'000}}});
    p.script.push_back(rtc::Output{rtc::Event{rtc::EgressBitrateEstimate{1'000'000}}});
  });
  rig.once_at(kT0 + 20ms, [](FakePeer& p, base::Instant) {
    p.script.push_back(rtc::Output{
        rtc::Event{rtc::EgressBitrateEstimate{1'600'000}}});  // no change: nothing to tell
  });
  rig.stop_at(kT0 + 300ms);
  const auto result = rig.run();
  EXPECT_EQ(result.bwe_updates, 3u);
  EXPECT_EQ(rig.shared.target_bitrate->load(), 1'500'000u);
  EXPECT_EQ(rig.peer.bitrates, std::vector<uint32_t>{1'500'000});
  EXPECT_EQ(rig.shared.telemetry->snapshot().bwe_updates, 3u);
}

TEST(SessionLoop, PollFailureEndsTheLoopWithTheStacksText) {
  LoopRig rig;
  rig.once_at(kT0 + 5ms, [](FakePeer& p, base::Instant) {
    p.script.push_back(std::unexpected(std::string("WebRTC poll_output failed: boom")));
  });
  rig.stop_at(kT0 + 1s);
  EXPECT_EQ(rig.run().error, "WebRTC poll_output failed: boom");
}

TEST(SessionLoop, StatusEveryQuarterSecondFromTheLoopStart) {
  LoopRig rig({.audio = false});
  {
    std::lock_guard lock(rig.shared.video_stats->mutex);
    rig.shared.video_stats->stats =
        media::VideoStats{"SYNTHETIC", "enc", "adapter", 59.5, 3.25, 4.5, 1920, 1080};
  }
  rig.once_at(kT0 + 249ms, [&](FakePeer&, base::Instant) {
    EXPECT_EQ(rig.shared.telemetry->snapshot().capture_backend, "");
  });
  rig.once_at(kT0 + 251ms, [&](FakePeer&, base::Instant) {
    const StreamTelemetry r = rig.shared.telemetry->snapshot();
    EXPECT_EQ(r.capture_backend, "SYNTHETIC");
    EXPECT_EQ(r.encoder_name, "enc");
    EXPECT_EQ(r.adapter_name, "adapter");
    EXPECT_EQ(r.fps, 59.5);
    EXPECT_EQ(r.width, 1920u);
    EXPECT_TRUE(r.bwe_enabled);  // before any connection
    EXPECT_EQ(r.duration_seconds, 0.0);
  });
  rig.connect_at(kT0 + 300ms);
  rig.stop_at(kT0 + 1010ms);
  rig.run();
  EXPECT_NEAR(rig.shared.telemetry->snapshot().duration_seconds, 0.7, 0.011);
}

TEST(SessionLoop, DatagramsBothWays) {
  LoopRig rig;
  auto other = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(other.has_value());
  other->set_receive_timeout(500ms);
  const std::vector<uint8_t> out{1, 2, 3};
  rig.once_at(kT0 + 1ms, [&](FakePeer& p, base::Instant) {
    p.script.push_back(
        rtc::Output{rtc::Transmit{rtc::Protocol::udp, {}, other->local_address(), out}});
    const std::vector<uint8_t> in{9, 8};
    EXPECT_TRUE(other->send_to(rig.socket->local_address(), in));
  });
  rig.chain([&](FakePeer& p, base::Instant) {
    if (!p.datagrams.empty()) rig.shared.stop->store(true);
  });
  rig.stop_at(kT0 + 5s);
  rig.run();
  ASSERT_EQ(rig.peer.datagrams.size(), 1u);
  EXPECT_EQ(rig.peer.datagrams[0], (std::vector<uint8_t>{9, 8}));
  EXPECT_EQ(rig.peer.datagram_sources[0], other->local_address());
  EXPECT_EQ(rig.peer.datagram_destinations[0], rig.socket->local_address());
  std::vector<uint8_t> buffer(64);
  auto got = other->receive(buffer);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(
      std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got->size)),
      out);
}

TEST(SessionLoop, LatencySplitFromCaptureToTheEncoderAndOnUntilTheLastPacketLeaves) {
  LoopRig rig({.audio = false});
  auto other = UdpSocket::open_session_socket(rtc::SocketAddress::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(other.has_value());
  rig.peer.packets_per_video_frame = 3;
  rig.connect_at(kT0);
  // The idle peer polls every 5 ms: writes at +10 ms, the queue empties at +15 and +20 ms.
  rig.once_at(kT0 + 10ms, [&](FakePeer&, base::Instant) {
    rig.offer_frame(true, kT0 + 2ms, 8, kT0 + 8ms);    // 6 ms in the pipeline
    rig.offer_frame(false, kT0 + 6ms, 8, kT0 + 10ms);  // 4 ms
    rig.offer_frame(false, kT0 + 9ms);                 // no encoded instant: 0 ms
  });
  const auto leave = [&](uint64_t left) {
    return [&, left](FakePeer& p, base::Instant) {
      p.queue.left = left;
      p.script.push_back(
          rtc::Output{rtc::Transmit{rtc::Protocol::udp, {}, other->local_address(), {1}}});
    };
  };
  rig.once_at(kT0 + 15ms, leave(3));  // the first frame's three packets
  rig.once_at(kT0 + 20ms, leave(8));  // the second's, and two of the third's
  rig.stop_at(kT0 + 30ms);
  const SessionLoopResult result = rig.run();
  ASSERT_EQ(result.video_frames_sent, 3u);
  EXPECT_DOUBLE_EQ(result.capture_to_encoded_ms_mean, (6.0 + 4.0 + 0.0) / 3);
  EXPECT_DOUBLE_EQ(result.capture_to_encoded_ms_p95, 6.1);  // the upper edge of the 0.1 ms bin
  // 15 − 8 and 20 − 10 ms; the third frame is still in the queue.
  EXPECT_DOUBLE_EQ(result.encoded_to_sent_ms_mean, (7.0 + 10.0) / 2);
  EXPECT_DOUBLE_EQ(result.encoded_to_sent_ms_p95, 10.1);
}

TEST(SessionLoop, TimerTicksWhenTheStacksTimeoutIsReached) {
  LoopRig rig;
  // A stack timer every 7 ms: the next one is due 7 ms after the last tick it got.
  rig.chain([](FakePeer& p, base::Instant) {
    p.script.push_back(
        rtc::Output{rtc::Timeout{kT0 + 7ms * static_cast<int>(p.timeouts.size() + 1)}});
  });
  rig.stop_at(kT0 + 100ms);
  rig.run();
  ASSERT_GE(rig.peer.timeouts.size(), 10u);
  for (size_t i = 1; i < rig.peer.timeouts.size(); ++i) {
    EXPECT_GE(rig.peer.timeouts[i] - rig.peer.timeouts[i - 1], 7ms);
  }
  // Idle: it slept, at most 1 ms at a time, instead of spinning.
  EXPECT_GE(rig.clock.slept(), 90ms);
}

// The frame written in the loop's last iteration is still in the pacer when the loop ends: the
// flush lets it leave before the DELETE, and only then does it count as sent.
TEST(SessionLoop, FlushLetsTheLastFrameLeaveAndCountsOnlyWholeFrames) {
  struct Case {
    bool stuck;
    uint64_t frames_sent;
    size_t transmitted_in_flush;
  };
  for (const Case c : {Case{false, 2, 30}, Case{true, 1, 0}}) {
    LoopRig rig({.audio = false});
    rig.peer.packets_per_frame = 30;
    rig.flush_bound = 200ms;
    rig.connect_at(kT0 + 10ms);
    rig.once_at(kT0 + 20ms, [&](FakePeer&, base::Instant now) { rig.offer_frame(true, now); });
    size_t transmitted_before = 0;
    rig.once_at(kT0 + 40ms, [&](FakePeer& p, base::Instant now) {
      rig.offer_frame(false, now);
      rig.shared.stop->store(true);
      p.stuck = c.stuck;
      transmitted_before = p.transmitted;
    });
    auto reported = std::make_shared<bool>(false);
    rig.chain([reported](FakePeer& p, base::Instant) {
      // In the flush: whatever the stack reports now is no longer acted on.
      if (*reported || p.written_on("0").size() < 2) return;
      *reported = true;
      p.script.push_back(
          rtc::Output{rtc::Event{rtc::IceStateChange{rtc::ice::ConnectionState::disconnected}}});
    });
    const SessionLoopResult result = rig.run();
    ASSERT_TRUE(rig.after_run.has_value());
    EXPECT_EQ(rig.peer.written_on("0").size(), 2u);
    EXPECT_EQ(rig.after_run->video_frames_sent, 1u) << "the last frame is still queued";
    EXPECT_EQ(result.video_frames_sent, c.frames_sent);
    EXPECT_EQ(rig.peer.transmitted - transmitted_before, c.transmitted_in_flush);
    EXPECT_FALSE(result.error.has_value());
    if (c.stuck) {
      // Waited for the bound, no longer.
      EXPECT_GE(rig.clock.now(), kT0 + 40ms + 200ms);
      EXPECT_LE(rig.clock.now(), kT0 + 40ms + 210ms);
    }
  }
}

TEST(SessionLoop, FlushWithNothingQueuedOrNeverConnectedReturnsAtOnce) {
  for (const bool connect : {true, false}) {
    LoopRig rig({.audio = false});
    rig.flush_bound = 200ms;
    rig.peer.queued = connect ? 0 : 5;  // a never-connected stack sends nothing anyway
    rig.peer.stuck = !connect;
    if (connect) rig.connect_at(kT0 + 10ms);
    rig.stop_at(kT0 + 30ms);
    (void)rig.run();
    const base::Instant stopped = rig.clock.now();
    EXPECT_LE(stopped, kT0 + 32ms);
  }
}

}  // namespace
}  // namespace sorvan::session
