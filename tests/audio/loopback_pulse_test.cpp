// The loopback captures against a real PulseAudio daemon with a null sink, playing known tones.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "audio/audio_capture.h"
#include "audio/pulse_server.h"
#include "audio/tone_analysis.h"
#include "base/json.h"

namespace sorvan::audio {
namespace {

using sorvan::testing::Subprocess;
using std::chrono::milliseconds;
using testing::PulseServer;

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMissingPid = 4000000000u;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The session's audio thread, run for real, with a reader that keeps the channel empty.
class CaptureThread {
 public:
  explicit CaptureThread(uint32_t pid) : started_(Clock::now()) {
    auto [sender, receiver] =
        base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
    receiver_.emplace(std::move(receiver));
    thread_ = std::thread([s = std::move(sender), stop = stop_, pid]() mutable {
      run_audio_capture(std::move(s), std::move(stop), pid);
    });
  }
  CaptureThread(const CaptureThread&) = delete;
  CaptureThread& operator=(const CaptureThread&) = delete;
  ~CaptureThread() { stop(); }

  // Reads packets for `span`; returns how many arrived.
  size_t collect(milliseconds span) {
    const auto end = Clock::now() + span;
    size_t got = 0;
    while (Clock::now() < end) {
      for (auto r = receiver_->try_receive(); r.status == base::ReceiveStatus::item;
           r = receiver_->try_receive()) {
        if (!first_packet_ms_) first_packet_ms_ = ms_since(started_);
        packets_.push_back(r.item->samples);
        ++got;
      }
      std::this_thread::sleep_for(milliseconds(2));
    }
    return got;
  }

  // Sets the stop flag and joins; the time the join took, in milliseconds.
  double stop() {
    if (!thread_.joinable()) return 0.0;
    const auto t = Clock::now();
    stop_->store(true);
    thread_.join();
    return ms_since(t);
  }

  const std::vector<std::array<int16_t, media::kAudioPacketSamples>>& packets() const {
    return packets_;
  }
  std::optional<double> first_packet_ms() const { return first_packet_ms_; }

  // The samples of packets [from, to) in one buffer.
  std::vector<int16_t> samples(size_t from, size_t to) const {
    std::vector<int16_t> out;
    for (size_t i = from; i < std::min(to, packets_.size()); ++i)
      out.insert(out.end(), packets_[i].begin(), packets_[i].end());
    return out;
  }
  std::vector<int16_t> samples_from(size_t from) const { return samples(from, packets_.size()); }

 private:
  Clock::time_point started_;
  media::SharedFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::Receiver<media::AudioPacket>> receiver_;
  std::thread thread_;
  std::vector<std::array<int16_t, media::kAudioPacketSamples>> packets_;
  std::optional<double> first_packet_ms_;
};

constexpr size_t packets_in(int ms) {
  return static_cast<size_t>(ms / 20);
}

bool silent(std::span<const int16_t> samples) {
  return testing::non_zero_of(samples) == 0;
}

// The tone at `hz` sounds at `amplitude` in the clean blocks, and through most of the blocks
// (a loaded machine may leave a gap or a jump now and then).
void expect_level(std::span<const int16_t> samples, double hz, double amplitude) {
  EXPECT_NEAR(testing::loudest_block(samples, hz), amplitude, amplitude * 0.04) << hz << " Hz";
  EXPECT_GT(testing::tone_amplitude(samples, hz), amplitude * 0.75) << hz << " Hz";
}

// Asserts that `samples` hold the tone at `hz` with `amplitude`, and nothing at `absent_hz`.
void expect_tone(std::span<const int16_t> samples, double hz, double amplitude,
                 std::optional<double> absent_hz) {
  ASSERT_GE(samples.size(), 2u * 9600) << "less than 200 ms of sound to look at";
  EXPECT_NEAR(testing::zero_crossing_hz(samples), hz, hz * 0.02);
  expect_level(samples, hz, amplitude);
  EXPECT_LE(testing::peak_of(samples), amplitude * 1.01 + 2);
  if (absent_hz) {
    EXPECT_LT(testing::tone_amplitude(samples, *absent_hz), 50.0) << *absent_hz << " Hz is heard";
    EXPECT_LT(testing::loudest_block(samples, *absent_hz), 400.0) << *absent_hz << " Hz is heard";
  }
}

class PulseLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = PulseServer::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    server_.emplace(std::move(*started));
    server_->use_in_this_process();
  }

  Subprocess play(double hz, double seconds, int amplitude) {
    auto player = Subprocess::spawn({TONE_PLAYER_EXE, std::to_string(hz), std::to_string(seconds),
                                     "0", std::to_string(amplitude)},
                                    server_->client_env());
    EXPECT_TRUE(player.has_value());
    EXPECT_TRUE(server_->wait_for_sink_input_of(player->pid(), milliseconds(5000)));
    return std::move(*player);
  }

  // A shell that runs `script`, with $0 the tone player.
  Subprocess shell(const std::string& script) {
    auto sh = Subprocess::spawn({"sh", "-c", script, TONE_PLAYER_EXE}, server_->client_env());
    EXPECT_TRUE(sh.has_value());
    return std::move(*sh);
  }

  testing::CommandOutput test_audio(std::vector<std::string> args) {
    args.insert(args.begin(), {SORVAN_NATIVE_EXE, "--test-audio"});
    return testing::run_with_outputs(args, server_->client_env(), server_->dir());
  }

  std::optional<PulseServer> server_;
};

base::Json parse_report(const testing::CommandOutput& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.ends_with("}\n"));
  auto report = base::Json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << run.out;
  return report;
}

TEST_F(PulseLoopback, TestAudioHearsTheSystemTone) {
  Subprocess player = play(440, 4, 12000);
  const base::Json report = parse_report(test_audio({"--ms", "1000"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["mode"], "pulse_system_loopback");
  EXPECT_EQ(report["target_pid"], 0);
  EXPECT_EQ(report["process_loopback_activated"], false);
  EXPECT_EQ(report["packets_emitted_20ms"], 50);
  EXPECT_GE(report["duration_seconds"].get<double>(), 1.0);
  const uint64_t frames = report["captured_audio_frames"];
  EXPECT_GT(frames, 44000u);
  EXPECT_LT(frames, 52000u);
  // A sine of amplitude 12000 is nearly never exactly 0: almost every sample counts.
  EXPECT_GT(report["non_zero_samples"].get<uint64_t>(), frames * 2 * 98 / 100);
  EXPECT_GE(report["peak_abs_i16"].get<uint32_t>(), 11950u);
  EXPECT_LE(report["peak_abs_i16"].get<uint32_t>(), 12000u);
  EXPECT_LT(report["silence_keepalive_frames"].get<uint64_t>(), 4000u);
}

TEST_F(PulseLoopback, TestAudioOfAQuietSystemCountsSilentFrames) {
  const base::Json report = parse_report(test_audio({"--ms", "500"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["packets_emitted_20ms"], 25);
  // The monitor delivers zeros: captured, but not sound.
  EXPECT_GT(report["captured_audio_frames"].get<uint64_t>(), 20000u);
  EXPECT_EQ(report["non_zero_samples"], 0);
  EXPECT_EQ(report["peak_abs_i16"], 0);
}

TEST_F(PulseLoopback, TestAudioFailsWhenTheServerGoesAwayMidTest) {
  Subprocess player = play(440, 6, 8000);
  std::thread killer([&] {
    std::this_thread::sleep_for(milliseconds(800));
    server_->kill_daemon();
  });
  const auto run = test_audio({"--ms", "3000"});
  killer.join();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("[ERROR] test-audio failed: ")) << run.err;
}

TEST_F(PulseLoopback, TestAudioOfOneProcessLeavesTheOthersOut) {
  Subprocess quiet = play(440, 4, 6000);
  Subprocess loud = play(1000, 4, 20000);
  const base::Json report =
      parse_report(test_audio({"--pid", std::to_string(quiet.pid()), "--ms", "600"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["mode"], "pulse_process_loopback(pid=" + std::to_string(quiet.pid()) + ")");
  EXPECT_EQ(report["target_pid"], quiet.pid());
  EXPECT_EQ(report["process_loopback_activated"], true);
  EXPECT_EQ(report["packets_emitted_20ms"], 30);
  // With the loud player mixed in, the peak would be near 26000.
  EXPECT_GE(report["peak_abs_i16"].get<uint32_t>(), 5950u);
  EXPECT_LE(report["peak_abs_i16"].get<uint32_t>(), 6000u);
  EXPECT_GT(report["non_zero_samples"].get<uint64_t>(), 2 * 20000u);
}

TEST_F(PulseLoopback, CaptureOfOneProcessHearsItsToneAndNotAnothers) {
  Subprocess target = play(440, 5, 8000);
  Subprocess other = play(1000, 5, 20000);
  {
    ::testing::internal::CaptureStderr();
    CaptureThread capture(static_cast<uint32_t>(target.pid()));
    const size_t got = capture.collect(milliseconds(1500));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(got, 65u);
    EXPECT_LE(got, 80u);
    expect_tone(capture.samples_from(packets_in(300)), 440, 8000, 1000);
    EXPECT_LT(capture.stop(), 200.0);
  }
  {
    // The whole system hears both: what left the other tone out was the choice of process.
    ::testing::internal::CaptureStderr();
    CaptureThread capture(0);
    capture.collect(milliseconds(800));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // pid 0 never falls back
    const auto samples = capture.samples_from(packets_in(200));
    expect_level(samples, 440, 8000);
    expect_level(samples, 1000, 20000);
  }
}

TEST_F(PulseLoopback, CaptureOfAShellHearsThePlayerItStarted) {
  Subprocess other = play(1000, 5, 20000);
  // "; true" keeps the shell from replacing itself with the player.
  Subprocess sh = shell("\"$0\" 660 5 0 9000; true");
  ASSERT_TRUE(server_->wait_for_sink_input_count(2, milliseconds(5000)));
  {
    CaptureThread capture(static_cast<uint32_t>(sh.pid()));
    capture.collect(milliseconds(1000));
    expect_tone(capture.samples_from(packets_in(300)), 660, 9000, 1000);
  }
  const base::Json report =
      parse_report(test_audio({"--pid", std::to_string(sh.pid()), "--ms", "400"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_GE(report["peak_abs_i16"].get<uint32_t>(), 8950u);
  EXPECT_LE(report["peak_abs_i16"].get<uint32_t>(), 9000u);
}

// Runs of packets that hold sound, as [first, end) packet indices.
std::vector<std::pair<size_t, size_t>> sounding_runs(const CaptureThread& capture) {
  std::vector<std::pair<size_t, size_t>> runs;
  const auto& packets = capture.packets();
  for (size_t i = 0; i < packets.size(); ++i) {
    if (silent(packets[i])) continue;
    if (!runs.empty() && runs.back().second == i) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

TEST_F(PulseLoopback, CaptureFollowsPlayersThatComeAndGo) {
  Subprocess other = play(1000, 8, 20000);
  // Nothing of the tree plays at first; then one player, a pause, and another.
  Subprocess sh = shell("sleep 0.6; \"$0\" 440 1 0 8000; sleep 0.6; \"$0\" 660 1 0 8000; sleep 5");
  ::testing::internal::CaptureStderr();
  CaptureThread capture(static_cast<uint32_t>(sh.pid()));
  capture.collect(milliseconds(4500));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "");  // a silent tree is no reason to fall back
  const auto runs = sounding_runs(capture);
  ASSERT_EQ(runs.size(), 2u) << "expected two stretches of sound";
  // Before the first player: silence, although the other process played all along.
  EXPECT_GE(runs[0].first, packets_in(400));
  for (const auto& [first, end] : runs) EXPECT_GE(end - first, packets_in(800)) << first;
  EXPECT_GE(runs[1].first - runs[0].second, packets_in(300));
  expect_tone(capture.samples(runs[0].first + 5, runs[0].second - 5), 440, 8000, 660);
  expect_tone(capture.samples(runs[1].first + 5, runs[1].second - 5), 660, 8000, 440);
  // After the second player: silence again, at one packet a tick.
  EXPECT_GE(capture.packets().size() - runs[1].second, packets_in(500));
}

TEST_F(PulseLoopback, CaptureFollowsAPlayerMovedToAnotherSink) {
  ASSERT_TRUE(server_->add_sink("second"));
  Subprocess player = play(440, 6, 8000);
  const auto index = server_->sink_input_of(player.pid());
  ASSERT_TRUE(index.has_value());
  CaptureThread capture(static_cast<uint32_t>(player.pid()));
  capture.collect(milliseconds(600));
  ASSERT_TRUE(server_->move_sink_input(*index, "second"));
  capture.collect(milliseconds(1400));
  const auto runs = sounding_runs(capture);
  ASSERT_FALSE(runs.empty());
  // The move costs a short gap at most; the tone goes on from the other sink.
  size_t gaps = 0;
  for (size_t i = runs.front().first; i < capture.packets().size(); ++i)
    gaps += silent(capture.packets()[i]);
  EXPECT_LE(gaps, packets_in(200));
  expect_tone(capture.samples_from(capture.packets().size() - packets_in(600)), 440, 8000,
              std::nullopt);
}

TEST_F(PulseLoopback, AMissingProcessFallsBackToTheSystemSound) {
  Subprocess player = play(440, 4, 8000);
  ::testing::internal::CaptureStderr();
  CaptureThread capture(kMissingPid);
  capture.collect(milliseconds(1000));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      err.starts_with("[sorvan-native] PulseAudio process loopback (pid=4000000000) failed ("));
  EXPECT_TRUE(err.ends_with("), falling back to system loopback\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  expect_tone(capture.samples_from(packets_in(300)), 440, 8000, std::nullopt);
}

TEST_F(PulseLoopback, ASilentProcessGivesSilenceNotTheSystemSound) {
  Subprocess player = play(440, 4, 8000);
  auto sleeper = Subprocess::spawn({"sleep", "30"});
  ASSERT_TRUE(sleeper.has_value());
  ::testing::internal::CaptureStderr();
  CaptureThread capture(static_cast<uint32_t>(sleeper->pid()));
  const size_t got = capture.collect(milliseconds(1000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_GE(got, 45u);
  EXPECT_TRUE(silent(capture.samples_from(0)));
}

TEST_F(PulseLoopback, TestAudioOfAProcessThatPlaysNothingReportsSilence) {
  Subprocess player = play(440, 4, 8000);  // the system is not silent: no fallback to it
  auto sleeper = Subprocess::spawn({"sleep", "30"});
  ASSERT_TRUE(sleeper.has_value());
  const base::Json report =
      parse_report(test_audio({"--pid", std::to_string(sleeper->pid()), "--ms", "200"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["mode"], "pulse_process_loopback(pid=" + std::to_string(sleeper->pid()) + ")");
  EXPECT_EQ(report["process_loopback_activated"], true);
  EXPECT_EQ(report["packets_emitted_20ms"], 10);
  // Nothing of the tree plays: every tick is filled with silence, nothing is captured.
  EXPECT_EQ(report["captured_audio_frames"], 0);
  EXPECT_EQ(report["silence_keepalive_frames"], 10 * 960);
  EXPECT_EQ(report["non_zero_samples"], 0);
  EXPECT_EQ(report["peak_abs_i16"], 0);
}

TEST_F(PulseLoopback, TestAudioHearsAProcessTreeFromTheMomentItStartsPlaying) {
  Subprocess other = play(1000, 8, 20000);
  Subprocess sh = shell("sleep 0.5; \"$0\" 440 8 0 7000; true");
  const base::Json report =
      parse_report(test_audio({"--pid", std::to_string(sh.pid()), "--ms", "2000"}));
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["packets_emitted_20ms"], 100);
  // The player's own level, not the other process's: the tree was followed once it played.
  EXPECT_GE(report["peak_abs_i16"].get<uint32_t>(), 6950u);
  EXPECT_LE(report["peak_abs_i16"].get<uint32_t>(), 7000u);
  // The silent start filled ticks with silence; the sound after it was heard.
  EXPECT_GE(report["silence_keepalive_frames"].get<uint64_t>(), 48000u * 3 / 10);
  EXPECT_GT(report["non_zero_samples"].get<uint64_t>(), 2u * 48000u * 5 / 10);
  EXPECT_LT(report["captured_audio_frames"].get<uint64_t>(), 48000u * 19 / 10);
}

TEST_F(PulseLoopback, TestAudioFailsForAProcessThatDoesNotExist) {
  const auto run = test_audio({"--pid", std::to_string(kMissingPid), "--ms", "200"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "[ERROR] test-audio failed: process 4000000000: No such process (errno 3)\n");
}

TEST_F(PulseLoopback, AServerThatDiesMidCaptureLeavesSilenceAtTheSameRate) {
  Subprocess player = play(440, 6, 8000);
  CaptureThread capture(0);
  capture.collect(milliseconds(700));
  expect_tone(capture.samples_from(packets_in(200)), 440, 8000, std::nullopt);
  server_->kill_daemon();
  // What was queued when it died, and the tick that noticed.
  capture.collect(milliseconds(400));
  const size_t settled = capture.packets().size();
  const size_t after = capture.collect(milliseconds(1000));
  EXPECT_GE(after, 45u);
  EXPECT_LE(after, 55u);
  EXPECT_TRUE(silent(capture.samples_from(settled)));
  EXPECT_LT(capture.stop(), 200.0);
}

// A socket that takes connections and never says a word, like a hung sound server.
class MuteServer {
 public:
  explicit MuteServer(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 16) == 0;
  }
  ~MuteServer() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

class NoPulseServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/sorvan-nopulse-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> env_for(const std::string& socket) const {
    return {"PULSE_SERVER=unix:" + socket, "HOME=" + dir_, "PULSE_COOKIE=" + dir_ + "/cookie"};
  }
  std::string dir_;
};

TEST_F(NoPulseServer, NoServerGivesSilenceAtOnceAndNeverAHang) {
  testing::use_no_server_in_this_process(dir_ + "/missing", dir_ + "/cookie");
  for (const uint32_t pid : {0u, static_cast<uint32_t>(getpid())}) {
    ::testing::internal::CaptureStderr();
    CaptureThread capture(pid);
    const size_t got = capture.collect(milliseconds(1000));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(capture.first_packet_ms().has_value());
    EXPECT_LT(*capture.first_packet_ms(), 300.0) << pid;
    EXPECT_GE(got, 45u) << pid;
    EXPECT_LE(got, 52u) << pid;
    EXPECT_TRUE(silent(capture.samples_from(0))) << pid;
    EXPECT_LT(capture.stop(), 200.0) << pid;
    // A process capture that cannot connect tries the system loopback, once, then gives silence.
    EXPECT_EQ(err.empty(), pid == 0) << err;
  }
  const auto start = Clock::now();
  const auto run = testing::run_with_outputs({SORVAN_NATIVE_EXE, "--test-audio"},
                                             env_for(dir_ + "/missing"), dir_);
  EXPECT_LT(ms_since(start), 1500.0);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("[ERROR] test-audio failed: pa_context_connect: ")) << run.err;
}

TEST_F(NoPulseServer, AHungServerCostsOneBoundedWait) {
  const std::string socket = dir_ + "/mute";
  MuteServer mute(socket);
  ASSERT_TRUE(mute.ok());
  testing::use_no_server_in_this_process(socket, dir_ + "/cookie");
  {
    // The process capture and its fallback share one budget.
    ::testing::internal::CaptureStderr();
    CaptureThread capture(static_cast<uint32_t>(getpid()));
    capture.collect(milliseconds(3500));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(capture.first_packet_ms().has_value());
    EXPECT_GE(*capture.first_packet_ms(), 1900.0);
    EXPECT_LT(*capture.first_packet_ms(), 2600.0);
    EXPECT_TRUE(silent(capture.samples_from(0)));
    EXPECT_NE(err.find("falling back to system loopback"), std::string::npos) << err;
  }
  {
    // Stopping while the opening waits ends the thread promptly.
    CaptureThread capture(0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(capture.stop(), 300.0);
    EXPECT_EQ(capture.collect(milliseconds(10)), 0u);
  }
  const auto start = Clock::now();
  const auto run =
      testing::run_with_outputs({SORVAN_NATIVE_EXE, "--test-audio"}, env_for(socket), dir_);
  EXPECT_LT(ms_since(start), 3000.0);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("[ERROR] test-audio failed: ")) << run.err;
}

}  // namespace
}  // namespace sorvan::audio
