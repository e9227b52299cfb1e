/*
 * Drives the UI controller from the test's own thread, with a recorder in place of the web page
 * and a lambda in place of the session. Commands go straight into handle_event, so their direct
 * answers are there when send returns. A started session runs on another thread and answers
 * through the event queue, which a test must pump before it looks at the page. The queue's wake
 * state and the runner log cross threads and have mutexes; the page recorder has none. The last
 * test exercises the queue alone.
 */
#include "ui/ui_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "whip/built_in_settings.h"

namespace sorvan::ui {
namespace {

using namespace std::chrono_literals;

// Has no lock: tests read both vectors between pumps, so scripts and copies have to arrive on the
// test's thread, by way of handle_event.
class RecordingPage : public PageHost {
 public:
  void run_script(const std::string& script) override { scripts.push_back(script); }
  void copy_text(const std::string& text) override { copied.push_back(text); }
  std::vector<std::string> scripts;
  std::vector<std::string> copied;
};

// What the session runner saw, filled from the session worker's thread.
struct RunnerLog {
  // Guards the three fields after the condition variable; tests take it even for a final check,
  // since a worker may still be running.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<session::StreamConfig> configs;
  // Runs parallel to configs: the runner pushes to both under one lock, so a test that has seen
  // configs.size() == 2 may read stops[1].
  std::vector<StopFlag> stops;
  // Rises just before the runner returns, so a test that sees the new count may still have to pump
  // for the final telemetry record.
  int ended = 0;
};

// The UI thread of a test: a real queue, drained here and fed back to the controller the way
// the window's loop does it.
class ControllerFixture : public ::testing::Test {
 protected:
  // Has to come before send or any pump, which use the controller and the queue unchecked. Tests
  // that start no session pass nullptr as the runner.
  void make_controller(SessionRunner runner) {
    // Detached session and telemetry threads may post after the test has ended: their wakes
    // reach a state they share, never the fixture.
    proxy_ = std::make_shared<UiEventQueue>([wake = wake_] {
      // The count changes under the mutex that pump_once waits with, so a wake cannot slip in
      // between its check and its sleep.
      std::lock_guard lock(wake->mutex);
      ++wake->count;
      wake->changed.notify_all();
    });
    // The encoder name contains double quotes so that the init answer shows whether they are
    // escaped in the JSON.
    controller_ = std::make_unique<UiController>(ControllerParts{
        .proxy = proxy_,
        .host = &page_,
        .encoder_name = "enc \"x\"",
        .slot = slot_,
        .run_session = std::move(runner),
        .list_sources =
            [this] {
              ++enumerations_;
              sources::CaptureSources s;
              s.windows.push_back({.handle = 9,
                                   .pid = 77,
                                   .title = "w",
                                   .process_name = "p",
                                   .width = 200,
                                   .height = 200});
              return s;
            },
    });
  }

  // Bypasses the queue, so the command has been handled on return. It also expects LoopStep::wait:
  // a page command must not end the loop.
  void send(const std::string& text) {
    EXPECT_EQ(controller_->handle_event(PageMessage{text}), LoopStep::wait);
  }

  // Runs queued events until `count` telemetry scripts have reached the page or the time is up.
  void pump_until_telemetry(size_t count, std::chrono::milliseconds limit) {
    // Running out of time is not a failure here, so callers check the number themselves. There may
    // be more than `count` records, because pump_once hands on a whole batch.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (telemetry().size() < count && std::chrono::steady_clock::now() < until) {
      pump_once(50ms);
    }
  }
  // Keeps going for the whole span whatever arrives, which lets a test show that nothing more
  // follows.
  void pump_for(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) pump_once(50ms);
  }
  void pump_once(std::chrono::milliseconds wait) {
    {
      std::unique_lock lock(wake_->mutex);
      // The predicate catches a wake that came before this call: the count is then above zero and
      // the wait returns at once.
      wake_->changed.wait_for(lock, wait, [this] { return wake_->count > 0; });
      // Reset before the queue is drained. The other way round, an event posted between draining
      // and resetting would lose its wake and sit through a full wait.
      wake_->count = 0;
    }
    // The wake mutex is released by now: a post made while an event is handled locks it again in
    // the wake callback. Draining also happens after a wait that timed out.
    for (UiEvent& e : proxy_->take_all()) {
      // The queue's variant is not the type handle_event takes, so the held alternative is moved
      // into a LoopEvent; `e` is moved-from afterwards and not read again.
      const LoopEvent event = std::visit([](auto& v) -> LoopEvent { return std::move(v); }, e);
      EXPECT_EQ(controller_->handle_event(event), LoopStep::wait);
    }
  }

  // Builds a new list of copies on each call, so a result kept by a test does not grow while later
  // events are pumped.
  std::vector<std::string> telemetry() const {
    std::vector<std::string> out;
    for (const auto& s : page_.scripts) {
      if (s.starts_with("window.__onTelemetry && window.__onTelemetry(")) out.push_back(s);
    }
    return out;
  }

  // Declared ahead of controller_, which is given its address, so that it is destroyed after the
  // controller.
  RecordingPage page_;
  std::shared_ptr<CurrentSessionSlot> slot_ = std::make_shared<CurrentSessionSlot>();
  EventProxy proxy_;
  std::unique_ptr<UiController> controller_;
  int enumerations_ = 0;
  struct Wakes {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  std::shared_ptr<Wakes> wake_ = std::make_shared<Wakes>();
};

// Joins raw text, so `mode` and `picture` must already be valid JSON pieces. Handle 321, pid 55
// and room2 are fixed here and expected by the tests, and one test relies on the audio key
// standing last.
std::string start_command(const std::string& mode, uint64_t bitrate,
                          const std::string& picture = R"("width":1920,"height":1080,"fps":60)") {
  return R"({"cmd":"start","mode":")" + mode + R"(","handle":321,"pid":55,"room":"room2",)" +
         picture + R"(,"bitrate":)" + std::to_string(bitrate) + R"(,"audio":false})";
}

// A real, short-lived session: reports itself live, runs until told to stop, ends "stopped".
SessionRunner live_until_stopped(std::shared_ptr<RunnerLog> log) {
  // The log is captured as a shared pointer, so a worker that outlives the test still writes to
  // memory that exists.
  return [log](session::StreamConfig config, StopFlag stop, session::SharedTelemetryPtr shared) {
    {
      std::lock_guard lock(log->mutex);
      log->configs.push_back(config);
      log->stops.push_back(stop);
    }
    log->changed.notify_all();
    shared->update([&](session::StreamTelemetry& t) {
      t.state = "live";
      t.room = config.room;
      t.fps = 59.5;
    });
    while (!stop->load()) std::this_thread::sleep_for(5ms);
    // Starting from the live record keeps the room and frame rate; only the state changes. The
    // same record is then left in the shared telemetry and returned as the result.
    session::StreamTelemetry final_record = shared->snapshot();
    final_record.state = "stopped";
    shared->replace(final_record);
    {
      std::lock_guard lock(log->mutex);
      ++log->ended;
    }
    log->changed.notify_all();
    return SessionResult(final_record);
  };
}

TEST_F(ControllerFixture, InitAnswersWithTheSortedPayload) {
  make_controller(nullptr);
  send(R"({"cmd":"init"})");
  ASSERT_EQ(page_.scripts.size(), 1u);
  EXPECT_EQ(page_.scripts[0],
            R"(window.__onInit && window.__onInit({"encoder_name":"enc \"x\"","monitors":[],)"
            R"("windows":[{"height":200,"hwnd":9,"pid":77,"process_name":"p","title":"w",)"
            R"("width":200}]});)");
}

TEST_F(ControllerFixture, EachRefreshEnumeratesAfresh) {
  make_controller(nullptr);
  send(R"({"cmd":"refresh_sources"})");
  // The extra key is ignored: the command still counts as a refresh and enumerates again.
  send(R"({"cmd":"refresh_sources","again":true})");
  EXPECT_EQ(enumerations_, 2);
  // The comparison is textual, key order included. Here hwnd comes first and height last, while
  // the init answer lists the same window's keys alphabetically.
  const std::string expected =
      R"(window.__onSources && window.__onSources({"monitors":[],"windows":[{"hwnd":9,"pid":77,)"
      R"("title":"w","process_name":"p","width":200,"height":200}]});)";
  EXPECT_EQ(page_.scripts, (std::vector<std::string>{expected, expected}));
}

TEST_F(ControllerFixture, CopyTextGoesToTheClipboardWithoutAnswer) {
  make_controller(nullptr);
  send(R"({"cmd":"copy_text","text":"https://x/?room=room3 \ud83d\ude00","kind":"link"})");
  EXPECT_EQ(page_.copied, std::vector<std::string>{"https://x/?room=room3 \xF0\x9F\x98\x80"});
  EXPECT_TRUE(page_.scripts.empty());
}

TEST_F(ControllerFixture, RejectedStringsAndStopWhenIdleDoNothing) {
  auto log = std::make_shared<RunnerLog>();
  make_controller(live_until_stopped(log));
  // Wrong letter case, text after a complete object, no JSON at all, and a number where a string
  // belongs: each is dropped without an answer.
  for (const char* text :
       {R"({"cmd":"Init"})", R"({"cmd":"init"}x)", "not json", R"({"cmd":"copy_text","text":1})"}) {
    send(text);
  }
  std::string no_audio = start_command("monitor", 4'000'000);
  // The erased piece is exactly 14 characters long, so the closing brace stays: the command is
  // still valid JSON and is turned down only for its missing audio key.
  no_audio.erase(no_audio.find(R"(,"audio":false)"), 14);
  send(no_audio);
  send(R"({"cmd":"stop"})");
  pump_for(1200ms);  // longer than one forwarding period
  EXPECT_TRUE(page_.scripts.empty());
  EXPECT_TRUE(page_.copied.empty());
  EXPECT_TRUE(slot_->empty());
  std::lock_guard lock(log->mutex);
  EXPECT_TRUE(log->configs.empty());
}

TEST_F(ControllerFixture, StartBuildsTheHostsConfig) {
  struct Case {
    std::string mode;
    uint64_t bitrate;
    media::CaptureKind kind;
    uint32_t streamed_bitrate;
  };
  // Bit rates are clamped: 500'000 rises to 2'000'000 and 40'000'000 falls to 15'000'000, while
  // values within the range, its upper end included, stay as they are. Only the exact word
  // "window" selects a window; "Window" and an empty mode mean a monitor.
  const Case cases[] = {
      {"monitor", 500'000, media::CaptureKind::monitor, 2'000'000},
      {"window", 40'000'000, media::CaptureKind::window, 15'000'000},
      {"Window", 4'000'000, media::CaptureKind::monitor, 4'000'000},
      {"", 15'000'000, media::CaptureKind::monitor, 15'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Asks for 1280x720 at 30, yet the config is expected to say 1920x1080 at 60 in every case:
    // the page's picture size is not taken over.
    ipc::Start start{c.mode, 321, 55, "room2", 1280, 720, 30, static_cast<uint32_t>(c.bitrate),
                     false};
    const session::StreamConfig config = stream_config_for(start);
    EXPECT_EQ(config.target, (media::CaptureTarget{c.kind, 321}));
    EXPECT_EQ(config.room, "room2");
    EXPECT_EQ(config.origin, whip::kServiceOrigin);
    EXPECT_FALSE(config.max_seconds.has_value());
    EXPECT_EQ(config.width, 1920u);
    EXPECT_EQ(config.height, 1080u);
    EXPECT_EQ(config.fps, 60u);
    EXPECT_EQ(config.bitrate, c.streamed_bitrate);
    EXPECT_EQ(config.pid, 55u);
    EXPECT_FALSE(config.audio);
  }
}

TEST(StreamConfigFor, AdvancedSettingsCheckedAndCarried) {
  ipc::Start start{"monitor", 1, 0, "room1", 1920, 1080, 60, 4'000'000, true};
  session::StreamConfig plain = stream_config_for(start);
  // With the advanced fields at their defaults the call succeeds and leaves the config's own
  // fields empty.
  ASSERT_TRUE(apply_advanced_settings(start, plain));
  EXPECT_TRUE(plain.turn_servers.empty());
  EXPECT_FALSE(plain.relay_only);
  EXPECT_TRUE(plain.whip_url.empty());
  EXPECT_TRUE(plain.whip_token.empty());

  start.turn = "turn:192.0.2.1?transport=tcp";
  start.turn_user = "u";
  start.turn_pass = "pw-secret";
  start.relay_only = true;
  start.whip_url = "https://svc.example/live/whip";
  start.token = "tok";
  session::StreamConfig config = stream_config_for(start);
  ASSERT_TRUE(apply_advanced_settings(start, config));
  ASSERT_EQ(config.turn_servers.size(), 1u);
  EXPECT_EQ(config.turn_servers[0].transport, whip::TurnTransport::tcp);
  EXPECT_EQ(config.turn_servers[0].password, "pw-secret");
  EXPECT_TRUE(config.relay_only);
  EXPECT_EQ(config.whip_url, "https://svc.example/live/whip");
  EXPECT_EQ(config.whip_token, "tok");

  // Each change breaks one field of a complete, accepted start, so the error can only come from
  // that change. Clearing `turn` is an error because relay_only is still set.
  const struct {
    void (*change)(ipc::Start&);
    const char* error;
  } faults[] = {
      {[](ipc::Start& s) { s.turn = "turn:"; }, "invalid TURN server"},
      {[](ipc::Start& s) { s.turn_pass.clear(); }, "needs a user name and password"},
      {[](ipc::Start& s) { s.turn.clear(); }, "relayed candidates only need a TURN server"},
      {[](ipc::Start& s) { s.whip_url = "ftp://x"; }, "invalid WHIP URL"},
      {[](ipc::Start& s) { s.token = "pw-secret two"; }, "invalid access token"},
  };
  for (const auto& f : faults) {
    ipc::Start changed = start;
    f.change(changed);
    session::StreamConfig c = stream_config_for(changed);
    const auto applied = apply_advanced_settings(changed, c);
    ASSERT_FALSE(applied) << f.error;
    EXPECT_NE(applied.error().find(f.error), std::string::npos) << applied.error();
    // The error text must not repeat a secret. Four of the five cases still carry the password,
    // and the last one puts the same word into the token too.
    EXPECT_EQ(applied.error().find("pw-secret"), std::string::npos) << applied.error();
  }
}

TEST_F(ControllerFixture, SessionThatFailsAtOnceGivesExactlyOneErrorRecord) {
  make_controller([](session::StreamConfig config, StopFlag, session::SharedTelemetryPtr shared) {
    // Leaves a "connecting" record behind and fails at once. The page must get the error record
    // alone, never this one.
    shared->update([&](session::StreamTelemetry& t) {
      t.state = "connecting";
      t.room = config.room;
    });
    return SessionResult(std::unexpected("curl POST failed: Couldn't connect to server (7)"));
  });
  send(start_command("monitor", 4'000'000, R"("width":1280,"height":720,"fps":30)"));
  pump_until_telemetry(1, 5000ms);
  pump_for(1800ms);  // two forwarding periods: no periodic record may follow
  ASSERT_EQ(telemetry().size(), 1u);
  const std::string record = telemetry()[0];
  EXPECT_NE(record.find(R"({"state":"error","room":"room2",)"), std::string::npos) << record;
  // The delimiter x is needed because the text contains )" after the 7, which would end a plain
  // raw string.
  EXPECT_NE(record.find(R"x("last_error":"curl POST failed: Couldn't connect to server (7)",)x"),
            std::string::npos)
      << record;
  // No stop was sent: the slot has to be emptied when the session fails.
  EXPECT_TRUE(slot_->empty());
}

TEST_F(ControllerFixture, RunningSessionIsForwardedThenStopsWithOneFinalRecord) {
  auto log = std::make_shared<RunnerLog>();
  make_controller(live_until_stopped(log));
  send(start_command("window", 6'000'000));
  pump_until_telemetry(2, 5000ms);
  ASSERT_GE(telemetry().size(), 2u);
  for (const auto& record : telemetry()) {
    EXPECT_NE(record.find(R"({"state":"live","room":"room2",)"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("fps":59.5,)"), std::string::npos) << record;
  }
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->configs.size(), 1u);
    EXPECT_EQ(log->configs[0].target, media::CaptureTarget::window(321));
    EXPECT_EQ(log->configs[0].bitrate, 6'000'000u);
    EXPECT_TRUE(slot_->holds(log->stops[0]));
  }

  send(R"({"cmd":"stop"})");
  // Checked without pumping first, so the stop command itself has to empty the slot.
  EXPECT_TRUE(slot_->empty());
  const size_t before = telemetry().size();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until &&
         telemetry().back().find(R"("state":"stopped")") == std::string::npos) {
    pump_once(50ms);
  }
  pump_for(1800ms);
  const std::vector<std::string> after = telemetry();
  // At most one periodic record was already on its way; the last one is the final record.
  ASSERT_GE(after.size(), before + 1);
  ASSERT_LE(after.size(), before + 2);
  EXPECT_NE(after.back().find(R"({"state":"stopped",)"), std::string::npos) << after.back();
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->ended, 1);
}

TEST_F(ControllerFixture, NewStartStopsTheOldSessionAndKeepsItsOwnFlag) {
  auto log = std::make_shared<RunnerLog>();
  make_controller(live_until_stopped(log));
  send(start_command("monitor", 4'000'000));
  {
    std::unique_lock lock(log->mutex);
    // The first runner must have registered before the second start is sent, or it would be open
    // which session owns stops[0].
    ASSERT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->configs.size() == 1; }));
  }
  send(start_command("window", 8'000'000));
  StopFlag first, second;
  {
    std::unique_lock lock(log->mutex);
    // The old session ends only after the new one was stored in the slot.
    ASSERT_TRUE(log->changed.wait_for(lock, 5s,
                                      [&] { return log->configs.size() == 2 && log->ended == 1; }));
    // The copies refer to the same flags the runners poll, so they can be read below without the
    // log's mutex.
    first = log->stops[0];
    second = log->stops[1];
  }
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  // The old session's final record.
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Searches all scripts instead of the newest one, since live records of the new session may
  // follow the old session's final record.
  while (std::chrono::steady_clock::now() < until &&
         std::none_of(page_.scripts.begin(), page_.scripts.end(), [](const std::string& s) {
           return s.find(R"("state":"stopped")") != std::string::npos;
         })) {
    pump_once(50ms);
  }
  // Its worker has emptied nothing: the new session can still be stopped.
  EXPECT_TRUE(slot_->holds(second));
  send(R"({"cmd":"stop"})");
  EXPECT_TRUE(second->load());
  std::unique_lock lock(log->mutex);
  EXPECT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->ended == 2; }));
}

TEST_F(ControllerFixture, CloseRequestStopsTheSessionAndExits) {
  auto log = std::make_shared<RunnerLog>();
  make_controller(live_until_stopped(log));
  EXPECT_EQ(controller_->handle_event(CloseRequested{}), LoopStep::exit);  // idle: just exit
  send(start_command("monitor", 4'000'000));
  StopFlag stop;
  {
    std::unique_lock lock(log->mutex);
    // Without this wait the close could come before the runner has stored its flag, and stops[0]
    // would not exist.
    ASSERT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->configs.size() == 1; }));
    stop = log->stops[0];
  }
  EXPECT_EQ(controller_->handle_event(CloseRequested{}), LoopStep::exit);
  EXPECT_TRUE(stop->load());
  EXPECT_TRUE(slot_->empty());
  std::unique_lock lock(log->mutex);
  EXPECT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->ended == 1; }));
}

TEST(UiEventQueue, KeepsOrderWakesOncePerBatchAndRefusesAfterClose) {
  int wakes = 0;
  UiEventQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.post(RunScript{"a"}));
  EXPECT_TRUE(queue.post(PageMessage{"b"}));
  // The second post joins a batch that is already announced, so a consumer must take everything on
  // one wake.
  EXPECT_EQ(wakes, 1);
  auto events = queue.take_all();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<RunScript>(events[0]).script, "a");
  EXPECT_EQ(std::get<PageMessage>(events[1]).text, "b");
  EXPECT_TRUE(queue.post(RunScript{"c"}));
  EXPECT_EQ(wakes, 2);
  queue.close();
  EXPECT_FALSE(queue.post(RunScript{"d"}));
  // Closing also drops what was queued: "c" had been accepted but is never handed out.
  EXPECT_TRUE(queue.take_all().empty());
}

}  // namespace
}  // namespace sorvan::ui
