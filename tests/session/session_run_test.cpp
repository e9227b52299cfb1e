/*
 * Runs run_session against a scripted peer, a hand-driven clock and fake WHIP and media functions,
 * then checks the returned record, the shared telemetry and the order of events. SessionRig's
 * constructor wires the fakes to a session that connects and ends by itself; a test changes the
 * configuration, script, errors or hooks, calls run(), and reads what was captured. Those changes
 * must come before run(), because the fakes read the rig's fields while the session is running.
 * The producer fakes loop until their stop flag is set and write to the journal under the rig's
 * mutex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "session/session.h"
#include "session/session_fake_peer.h"

namespace sorvan::session {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakePeer;

// Start of the hand-driven clock, 1000 s past the default Instant. Hooks compare against it, so
// kT0 + 2s means two seconds of session time, whatever the wall clock says.
const base::Instant kT0 = base::Instant{} + 1000s;

// The session drops its peer at teardown; the test keeps the scripted one to look at afterwards.
class KeptPeer final : public SessionPeer {
 public:
  // Shares ownership with SessionRig::peer. When the session destroys its wrapper, the FakePeer
  // lives on, and its recorded answers and poll count can be read after run().
  explicit KeptPeer(std::shared_ptr<FakePeer> peer) : peer_(std::move(peer)) {}
  std::expected<void, std::string> accept_answer(const std::string& sdp) override {
    return peer_->accept_answer(sdp);
  }
  std::expected<rtc::Output, std::string> poll_output(base::Instant now) override {
    return peer_->poll_output(now);
  }
  void handle_datagram(const rtc::SocketAddress& s, const rtc::SocketAddress& d,
                       std::span<const uint8_t> b, base::Instant now) override {
    peer_->handle_datagram(s, d, b, now);
  }
  void handle_timeout(base::Instant now) override { peer_->handle_timeout(now); }
  bool is_alive() const override { return peer_->is_alive(); }
  std::string failure_reason() const override { return peer_->failure_reason(); }
  bool has_sender(const std::string& mid) override { return peer_->has_sender(mid); }
  std::vector<NegotiatedPayload> payload_params() override { return peer_->payload_params(); }
  bool write_media(const std::string& mid, const MediaWrite& frame) override {
    return peer_->write_media(mid, frame);
  }
  void set_current_bitrate(uint32_t bps) override { peer_->set_current_bitrate(bps); }
  size_t queued_media_packets() override { return peer_->queued_media_packets(); }
  uint64_t frames_sent(const std::string& mid) override { return peer_->frames_sent(mid); }

 private:
  std::shared_ptr<FakePeer> peer_;
};

// run_session with every outside part scripted; each part writes what happened, in order, to
// one journal shared with the producer threads.
struct SessionRig {
  // The lambdas below capture this, so a rig must stay where it was built; its mutex member
  // already rules out copying and moving.
  SessionRig() {
    services.clock = clock;
    // The parameters are stored before the error check, so a failed set-up still shows what the
    // session asked for, while peer stays null.
    services.set_up_peer =
        [this](const PeerSetupParams& p) -> std::expected<PeerSetup, std::string> {
      note("set up peer");
      setup_params = p;
      if (!setup_error.empty()) return std::unexpected(setup_error);
      peer = std::make_shared<FakePeer>();
      // The fake gets copies here, at set-up. A later change to initial_script or answer_error in
      // the rig does not reach it.
      peer->answer_error = answer_error;
      peer->script = initial_script;
      if (negotiated) peer->params = *negotiated;
      if (peer_hook) peer->on_poll = peer_hook;
      // "0" is the video section and "1" the sound section, the same names that the negotiated
      // lists in the H.264 test use.
      return PeerSetup{std::make_unique<KeptPeer>(peer), "0", "1", "v=0 offer"};
    };
    services.whip_post =
        [this](const std::string& url, const std::string& offer,
               const std::string& token) -> std::expected<whip::WhipResponse, std::string> {
      note("post");
      posted_url = url;
      posted_offer = offer;
      posted_token = token;
      // Runs after the request is noted but before any result is returned, so a test can act in
      // the middle of signalling, for example by setting stop.
      if (on_post) on_post();
      if (!post_error.empty()) return std::unexpected(post_error);
      return response;
    };
    services.whip_delete = [this](const std::string& origin, const std::string& location,
                                  const std::string& token) {
      // Origin and location go into the journal line itself, so one string comparison checks the
      // target of the DELETE as well as its place in the order.
      note("delete " + origin + " " + location);
      deleted_token = token;
    };
    services.run_video = [this](media::VideoPipelineArgs args) {
      note("video started");
      {
        // The lock covers just the copy. Held through the wait below, it would block note() in the
        // audio thread.
        std::lock_guard lock(mutex);
        // Rebuilt field by field with a sender of its own. Moving the session's frame_sender in
        // here would keep its channel open after this function returns, for as long as the rig
        // lives.
        video_args.emplace(media::VideoPipelineArgs{
            .width = args.width,
            .height = args.height,
            .fps = args.fps,
            .bitrate = args.bitrate,
            .keyframe_interval = args.keyframe_interval,
            .target = args.target,
            .stats = args.stats,
            .producer_stop = args.producer_stop,
            .keyframe_request = args.keyframe_request,
            .target_bitrate = args.target_bitrate,
            .frame_sender = base::make_bounded_channel<media::EncodedVideoFrame>(1).first,
            .h264_fmtp = args.h264_fmtp});
      }
      while (!args.producer_stop->load()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);  // a slow exit: the DELETE must still wait for it
      note("video ended");
    };
    // The unnamed sender parameter is held until the function returns, so the audio channel has
    // its producer while the loop waits. The pid goes into the journal to show that the configured
    // one arrived.
    services.run_audio = [this](base::Sender<media::AudioPacket>, media::SharedFlag stop,
                                uint32_t pid) {
      note("audio started " + std::to_string(pid));
      while (!stop->load()) std::this_thread::sleep_for(1ms);
      note("audio ended");
    };
    response.status = 201;
    response.location = "/obs/room/whip/abc";
    response.body = "v=0 answer";
    // Contains a blank and a "!" that must not reach the URL: the session is expected to use
    // "Room1".
    config.room = "Room 1!";
    config.origin = "http://127.0.0.1:9/";
    // With 0 the session ends by itself soon after it connects, so tests about set-up need no stop
    // request.
    config.max_seconds = 0;
    config.target = media::CaptureTarget::synthetic();
    // One Connected event is enough for a session that succeeds. Tests of a session that never
    // connects clear the script before run().
    initial_script.push_back(rtc::Output{rtc::Event{rtc::Connected{}}});
  }

  void note(std::string what) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(what));
  }
  // Returns a copy, so the caller can walk the list without holding the lock.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex);
    return journal;
  }

  // Blocks until the session has been torn down. On failure the result carries just the error
  // text, so those tests read the final record from telemetry instead.
  std::expected<StreamTelemetry, std::string> run() {
    return run_session(config, stop, telemetry, services);
  }

  StreamConfig config;
  SessionServices services;
  // Members with initialisers are built before the constructor body runs, so services.clock
  // receives a clock that already exists.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kT0);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  SharedTelemetryPtr telemetry = make_shared_telemetry();
  std::deque<std::expected<rtc::Output, std::string>> initial_script;
  // Handed to the fake as on_poll. It gets the fake itself and the current instant, so a test can
  // kill the peer at a chosen time or hold the clock back until a thread has finished.
  std::function<void(FakePeer&, base::Instant)> peer_hook;
  std::function<void()> on_post;
  std::string setup_error, post_error, answer_error;
  whip::WhipResponse response;
  std::shared_ptr<FakePeer> peer;
  // Stays unset if the session fails before it asks for a peer.
  std::optional<PeerSetupParams> setup_params;
  std::optional<std::vector<NegotiatedPayload>> negotiated;  // the fake's own list otherwise
  std::string posted_url, posted_offer, posted_token, deleted_token;

  // Guards journal and video_args, the fields that the producer fakes write. Tests read video_args
  // without it because run() has joined the producers by then.
  std::mutex mutex;
  std::vector<std::string> journal;
  std::optional<media::VideoPipelineArgs> video_args;
};

// An entry that is absent gives events.size(), which is larger than any real index. A check that
// something came before X therefore passes when X is missing, unless the test also shows that X is
// in the list.
size_t position(const std::vector<std::string>& events, const std::string& what) {
  return static_cast<size_t>(std::find(events.begin(), events.end(), what) - events.begin());
}

TEST(RunSession, SetUpThenStreamThenProducersJoinedBeforeTheDelete) {
  SessionRig rig;
  rig.config.pid = 77;
  const auto result = rig.run();
  ASSERT_TRUE(result.has_value()) << result.error();

  const auto events = rig.events();
  // Set-up, POST, two starts, two ends and the DELETE make seven. The exact count also proves that
  // the entries compared below are present.
  ASSERT_EQ(events.size(), 7u) << ::testing::PrintToString(events);
  EXPECT_EQ(events[0], "set up peer");
  EXPECT_EQ(events[1], "post");
  // The two threads may start in either order, so each is compared with the POST and not given a
  // fixed index.
  EXPECT_LT(position(events, "post"), position(events, "video started"));
  EXPECT_LT(position(events, "post"), position(events, "audio started 77"));
  // Both producers have ended (the video one slowly) before the DELETE goes out.
  EXPECT_LT(position(events, "video ended"), 6u);
  // Index 6 is the last entry, the DELETE. A missing "audio ended" would give 7 and fail here too.
  EXPECT_LT(position(events, "audio ended"), 6u);
  EXPECT_EQ(events.back(), "delete http://127.0.0.1:9 /obs/room/whip/abc");

  EXPECT_EQ(rig.posted_url, "http://127.0.0.1:9/obs/Room1/whip");
  EXPECT_EQ(rig.posted_offer, "v=0 offer");
  EXPECT_EQ(rig.peer->answers, std::vector<std::string>{"v=0 answer"});
  // Without discovery targets or STUN servers: the loopback host and no reflexive address.
  ASSERT_TRUE(rig.setup_params.has_value());
  EXPECT_EQ(rig.setup_params->local.ip_string(), "127.0.0.1");
  // The port is chosen by the system when the socket is bound, so the test can only require that
  // it is not 0.
  EXPECT_NE(rig.setup_params->local.port, 0);
  EXPECT_FALSE(rig.setup_params->reflexive.has_value());
  EXPECT_EQ(rig.setup_params->bitrate, 4'000'000u);

  const StreamTelemetry& r = *result;
  EXPECT_EQ(r.state, "stopped");
  EXPECT_EQ(r.room, "Room1");
  EXPECT_EQ(r.whip_status_code, 201u);
  EXPECT_EQ(r.whip_location, "/obs/room/whip/abc");
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.ice_state, "connected");
  EXPECT_TRUE(r.bwe_enabled);
  EXPECT_EQ(r.bwe_target_bps, 4'000'000u);
  EXPECT_EQ(r.last_error, std::nullopt);
  // The returned record and the shared one must agree in every field that the equality covers, so
  // a caller may use either.
  EXPECT_EQ(rig.telemetry->snapshot(), r);
}

TEST(RunSession, VideoThreadGetsTheSessionLimits) {
  struct Case {
    uint32_t width, height, fps, bitrate;
    uint32_t want_width, want_height, want_fps, want_bitrate;
  };
  // The second row shows the lower limits: width 15 rises to 16, height 1081 drops to the even
  // 1080, 0 fps becomes 1 and bitrate 1 becomes 250'000. The third shows the upper ones for frame
  // rate and bitrate: 241 becomes 240 and 200'000'000 becomes 100'000'000. The last row starts at
  // the largest uint32_t, where rounding up to an even number would wrap to 0 instead of ending at
  // 8192.
  const Case cases[] = {
      {1920, 1080, 60, 4'000'000, 1920, 1080, 60, 4'000'000},
      {15, 1081, 0, 1, 16, 1080, 1, 250'000},
      {7, 3, 241, 200'000'000, 16, 16, 240, 100'000'000},
      {8193, 65534, 60, 4'000'000, 8192, 8192, 60, 4'000'000},
      {4294967295, 4294967294, 60, 4'000'000, 8192, 8192, 60, 4'000'000},
  };
  for (const Case& c : cases) {
    SessionRig rig;
    rig.config.width = c.width;
    rig.config.height = c.height;
    rig.config.fps = c.fps;
    rig.config.bitrate = c.bitrate;
    ASSERT_TRUE(rig.run().has_value());
    ASSERT_TRUE(rig.video_args.has_value());
    EXPECT_EQ(rig.video_args->width, c.want_width);
    EXPECT_EQ(rig.video_args->height, c.want_height);
    EXPECT_EQ(rig.video_args->fps, c.want_fps);
    EXPECT_EQ(rig.video_args->bitrate, c.want_bitrate);
    // The same in each row, whether the frame rate is 1 or 240.
    EXPECT_EQ(rig.video_args->keyframe_interval, 4u);
    EXPECT_EQ(rig.video_args->target, media::CaptureTarget::synthetic());
    // The target bitrate starts at the configured value, unclamped.
    ASSERT_TRUE(rig.video_args->target_bitrate);
    EXPECT_EQ(rig.setup_params->bitrate, c.bitrate);
    // The final size comes from the pipeline's figures, which this fake never writes.
    EXPECT_EQ(rig.telemetry->snapshot().width, 0u);
  }
}

// The encoder's profile follows the format media will go out in: the video section's first
// H.264 entry of the answer, known before the video thread starts.
TEST(RunSession, VideoThreadGetsTheAnswersH264Format) {
  const std::string high = "packetization-mode=1;profile-level-id=640c1f";
  const std::string baseline = "packetization-mode=1;profile-level-id=42e01f";
  struct Case {
    std::vector<NegotiatedPayload> negotiated;
    std::optional<std::string> want;
  };
  // In the first row the "other" entry is passed over and 96 wins over the later 102, so the
  // result is baseline. An H.264 entry without format text gives an empty string, while a list
  // without H.264 gives nullopt; the pipeline can tell the two apart.
  const Case cases[] = {
      {{{97, "0", rtc::Codec::other, "apt=96"},
        {96, "0", rtc::Codec::h264, baseline},
        {102, "0", rtc::Codec::h264, high}},
       baseline},
      {{{111, "1", rtc::Codec::h264, high}, {102, "0", rtc::Codec::h264, high}}, high},
      {{{100, "0", rtc::Codec::h264, ""}}, std::string()},
      {{{111, "1", rtc::Codec::opus, "minptime=10"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SessionRig rig;
    rig.negotiated = c.negotiated;
    ASSERT_TRUE(rig.run().has_value());
    ASSERT_TRUE(rig.video_args.has_value());
    EXPECT_EQ(rig.video_args->h264_fmtp, c.want);
  }
}

TEST(RunSession, FailuresBeforeTheLoopLeaveTheRecordAndSendNoDelete) {
  struct Case {
    const char* name;
    std::string setup_error, post_error, answer_error;
  };
  const Case cases[] = {
      {"peer set-up", "Failed to add host candidate: no", "", ""},
      {"POST", "", "WHIP POST returned HTTP 404: no such room", ""},
      {"answer", "", "", "Failed to parse WHIP SDP answer: line 1: bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionRig rig;
    rig.setup_error = c.setup_error;
    rig.post_error = c.post_error;
    rig.answer_error = c.answer_error;
    const auto result = rig.run();
    ASSERT_FALSE(result.has_value());
    // Each row sets exactly one of the three strings, so joining them gives that one, and the
    // session must return it unchanged.
    const std::string want = c.setup_error + c.post_error + c.answer_error;
    EXPECT_EQ(result.error(), want);
    for (const auto& e : rig.events()) {
      // Neither a producer start nor a DELETE may appear, even in the answer row, where the POST
      // itself succeeded and returned a Location.
      EXPECT_TRUE(e == "set up peer" || e == "post") << e;
    }
    const StreamTelemetry r = rig.telemetry->snapshot();
    // These failures reach the caller through the result alone: the record keeps the state written
    // at the start and no last_error.
    EXPECT_EQ(r.state, "connecting");
    EXPECT_EQ(r.room, "Room1");
    // In the answer row the fake did return 201, so the status enters the record only after the
    // answer has been accepted.
    EXPECT_EQ(r.whip_status_code, 0u);
    EXPECT_EQ(r.last_error, std::nullopt);
  }
}

// An origin that would put control characters or blanks into the request line, or that is not
// an http(s) origin, fails before anything is sent.
TEST(RunSession, AnOriginUnfitForTheRequestLineFailsBeforeAnything) {
  for (const std::string origin : {"http://127.0.0.1:8089\r\nX-Injected: 1", "http://a b",
                                   "https://example.test/sub/path", "http://\x1b]0;t\x07"}) {
    SessionRig rig;
    rig.config.origin = origin;
    const auto result = rig.run();
    ASSERT_FALSE(result.has_value()) << origin;
    EXPECT_TRUE(result.error().starts_with("Invalid server origin")) << result.error();
    // The message must not repeat the origin's raw control characters, which would act on a
    // terminal or split a log line.
    EXPECT_EQ(result.error().find('\r'), std::string::npos);
    EXPECT_EQ(result.error().find('\x1b'), std::string::npos);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(rig.events().empty()) << rig.events().front();
  }
}

TEST(RunSession, StartResetsARecordLeftFromAnEarlierSession) {
  SessionRig rig;
  StreamTelemetry old = initial_telemetry();
  old.state = "error";
  old.last_error = "ICE disconnected";
  old.video_frames_sent = 99;
  rig.telemetry->replace(old);
  rig.config.width = 1280;
  rig.config.height = 720;
  // The failing POST stops the session before its loop, so the record shows what the start wrote
  // and nothing from streaming.
  rig.post_error = "x";
  ASSERT_FALSE(rig.run().has_value());
  // Built from fresh values and compared whole, so a leftover such as the 99 frames or the old
  // last_error would show up.
  StreamTelemetry want = initial_telemetry();
  want.state = "connecting";
  want.room = "Room1";
  want.width = 1280;
  want.height = 720;
  EXPECT_EQ(rig.telemetry->snapshot(), want);
}

TEST(RunSession, StopDuringSignallingSkipsTheLoopButStillTearsDown) {
  SessionRig rig;
  // Set while the POST is under way. The answer still arrives with its Location, so there is
  // something to delete.
  rig.on_post = [&] { rig.stop->store(true); };
  const auto result = rig.run();
  ASSERT_TRUE(result.has_value());
  // Without a poll the scripted Connected event is never read, which is why connected is false
  // below.
  EXPECT_EQ(rig.peer->polls, 0);
  EXPECT_EQ(result->state, "stopped");
  EXPECT_FALSE(result->connected);
  EXPECT_EQ(result->duration_seconds, 0.0);  // the hand-driven clock did not move
  const auto events = rig.events();
  const size_t deleted = position(events, "delete http://127.0.0.1:9 /obs/room/whip/abc");
  // Needed before the two comparisons: if the DELETE were missing, its position would be
  // events.size() and both would pass.
  ASSERT_LT(deleted, events.size());
  EXPECT_LT(position(events, "video ended"), deleted);
  EXPECT_LT(position(events, "audio ended"), deleted);
}

TEST(RunSession, LostConnectionEndsWithTheErrorRecordAndTheDelete) {
  SessionRig rig;
  // Far beyond the scripted events, so it is the disconnect and not the time limit that ends the
  // session.
  rig.config.max_seconds = 30;
  rig.config.audio = false;
  // Queued behind Connected, so the session connects first. The record then keeps connected as
  // true while ice_state moves on to "disconnected".
  rig.initial_script.push_back(
      rtc::Output{rtc::Event{rtc::IceStateChange{rtc::ice::ConnectionState::disconnected}}});
  const auto result = rig.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "ICE disconnected");
  const StreamTelemetry r = rig.telemetry->snapshot();
  EXPECT_EQ(r.state, "error");
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.ice_state, "disconnected");
  EXPECT_EQ(r.last_error, "ICE disconnected");
  EXPECT_EQ(r.whip_status_code, 201u);
  const auto events = rig.events();
  EXPECT_EQ(events.back(), "delete http://127.0.0.1:9 /obs/room/whip/abc");
  // Without sound no audio thread is started.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.starts_with("audio"); }),
            0);
}

TEST(RunSession, NeverConnectedEndsWithTheTimeOutAfterItsGrace) {
  SessionRig rig;
  rig.config.max_seconds = 1;
  rig.initial_script.clear();
  const auto result = rig.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "ICE connection timed out");
  const StreamTelemetry r = rig.telemetry->snapshot();
  EXPECT_EQ(r.state, "error");
  EXPECT_FALSE(r.connected);
  // The limit is 1 s, but a session that has not connected is given until about 13 s. The clock is
  // driven by hand, so this takes no such time in the test; the upper bound leaves room for its
  // last step.
  EXPECT_GE(r.duration_seconds, 13.0);
  EXPECT_LT(r.duration_seconds, 13.1);
  EXPECT_EQ(rig.events().back(), "delete http://127.0.0.1:9 /obs/room/whip/abc");
}

// A wrong fingerprint or ICE that finds no path ends the session as an error with the stack's
// reason, torn down like any other error: the DELETE is sent.
TEST(RunSession, APeerThatDiesBeforeConnectingIsAnErrorAndStillDeleted) {
  for (const std::string reason :
       {"DTLS handshake failed: the peer's certificate does not match the answer's fingerprint",
        "ICE connection failed"}) {
    SessionRig rig;
    // Well past the death at 2 s, so the error has to come from the peer and not from a time-out.
    rig.config.max_seconds = 60;
    rig.initial_script.clear();
    // The reason is captured by value because the hook is stored in the rig and copied into the
    // fake.
    rig.peer_hook = [reason](FakePeer& p, base::Instant now) {
      if (now >= kT0 + 2s) {
        p.alive = false;
        p.failure = reason;
      }
    };
    const auto result = rig.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), reason);
    const StreamTelemetry r = rig.telemetry->snapshot();
    EXPECT_EQ(r.state, "error");
    EXPECT_EQ(r.last_error, reason);
    EXPECT_FALSE(r.connected);
    EXPECT_EQ(rig.events().back(), "delete http://127.0.0.1:9 /obs/room/whip/abc");
  }
}

// A video thread that ends with an error ends the session with it, connected or not, torn down
// like any other error; one that ends without an error leaves the session going to its limit.
TEST(RunSession, AVideoThreadThatFailedEndsTheSession) {
  struct Case {
    bool connects;
    std::optional<std::string> video_error;
  };
  const Case cases[] = {
      {true, "D3D11CreateDevice failed (HRESULT 0x887a0004)"},
      {false, "Hardware H.264 MFT failed (HRESULT 0x80004005)"},
      {true, std::nullopt},
  };
  for (const Case& c : cases) {
    SessionRig rig;
    rig.config.audio = false;
    // Failing rows get 60 s, so an early end can only come from the failure. The row without an
    // error gets 2 s and must run all of it.
    rig.config.max_seconds = c.video_error ? 60 : 2;
    if (!c.connects) rig.initial_script.clear();
    auto video_ended = std::make_shared<std::atomic<bool>>(false);
    // Replaces the constructor's fake with one that ends by itself, without waiting for
    // producer_stop.
    rig.services.run_video = [&rig, video_ended,
                              error = c.video_error](media::VideoPipelineArgs args) {
      rig.note("video started");
      // Set before the sender is dropped, so that whoever sees the closed channel finds the error
      // text already there.
      if (error) args.failure->set(*error);
      {
        const auto gone = std::move(args.frame_sender);  // its channel closes, as at the real end
      }
      rig.note("video ended");
      // Stored last: once the hook lets the clock go on, both the error and the closed channel are
      // in place.
      video_ended->store(true);
    };
    // The hand-driven clock waits for the thread, so the loop sees its channel closed.
    rig.peer_hook = [video_ended](FakePeer&, base::Instant) {
      while (!video_ended->load()) std::this_thread::sleep_for(1ms);
    };
    const auto result = rig.run();
    const StreamTelemetry r = rig.telemetry->snapshot();
    EXPECT_EQ(r.connected, c.connects);
    EXPECT_EQ(rig.events().back(), "delete http://127.0.0.1:9 /obs/room/whip/abc");
    if (!c.video_error) {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(r.state, "stopped");
      EXPECT_GE(r.duration_seconds, 2.0);
      continue;
    }
    const std::string want = "video pipeline failed: " + *c.video_error;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), want);
    EXPECT_EQ(r.state, "error");
    EXPECT_EQ(r.last_error, want);
    // Seen at once, not at the time limit.
    EXPECT_LT(r.duration_seconds, 1.0);
  }
}

// A refused Location is one warning line; the session goes on without a DELETE.
TEST(RunSession, ARefusedLocationIsOneWarningAndNoDelete) {
  SessionRig rig;
  rig.response.location.reset();
  // The text holds a backslash followed by "x0d", not a real carriage return, and must be printed
  // exactly as it stands.
  rig.response.location_warning = "the WHIP answer's Location \"/r\\x0dx\" is refused: why";
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rig.run().has_value());
  // The whole captured output is compared, so a second warning or any other line on stderr would
  // fail the test.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[sorvan-native] the WHIP answer's Location \"/r\\x0dx\" is refused: why\n");
  for (const auto& e : rig.events()) EXPECT_FALSE(e.starts_with("delete")) << e;
}

TEST(RunSession, NoLocationNoDelete) {
  SessionRig rig;
  rig.response.location.reset();
  ASSERT_TRUE(rig.run().has_value());
  for (const auto& e : rig.events()) EXPECT_FALSE(e.starts_with("delete")) << e;
  // A missing Location leaves the field empty and does not turn the session into an error.
  EXPECT_EQ(rig.telemetry->snapshot().whip_location, "");
}

TEST(RunSession, ARedirectedAnswerIsDeletedAtItsOwnOrigin) {
  SessionRig rig;
  // The Location is just a path, so it needs an origin: the one that answered after the redirect
  // takes the place of config.origin.
  rig.response.redirected_origin = "https://other.example:8443";
  ASSERT_TRUE(rig.run().has_value());
  EXPECT_EQ(rig.events().back(), "delete https://other.example:8443 /obs/room/whip/abc");
}

}  // namespace
}  // namespace sorvan::session
