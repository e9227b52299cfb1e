#include "audio/capture_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "audio/fake_capture.h"

namespace sorvan::audio {
namespace {

using std::chrono::milliseconds;
using testing::DrainStep;
using testing::FakeClock;
using testing::ScriptedCapture;

const base::Instant t0{};

DrainStep block_of(size_t samples, int16_t value) {
  return DrainStep{std::vector<int16_t>(samples, value)};
}

std::vector<media::AudioPacket> receive_all(base::Receiver<media::AudioPacket>& receiver) {
  std::vector<media::AudioPacket> out;
  for (auto r = receiver.try_receive(); r.status == base::ReceiveStatus::item;
       r = receiver.try_receive()) {
    out.push_back(std::move(*r.item));
  }
  return out;
}

bool all_equal(const media::AudioPacket& p, int16_t value) {
  for (const int16_t s : p.samples) {
    if (s != value) return false;
  }
  return true;
}

// Runs the loop on the fake clock; `on_sleep` sees the number of the sleep (1, 2, ...) and may
// stop the loop, read the channel or drop it.
struct LoopRun {
  FakeClock clock;
  std::atomic<bool> stop{false};
  int drains = 0;
  bool capture_destroyed = false;
  std::vector<base::Instant> drain_times;
};

void run_loop(LoopRun& run, std::optional<std::deque<DrainStep>> script,
              base::Sender<media::AudioPacket>& sender,
              const std::function<void(size_t sleep_number)>& on_sleep) {
  run.clock.on_sleep = [&] { on_sleep(run.clock.sleeps.size()); };
  std::unique_ptr<LoopbackCapture> capture;
  if (script) {
    auto scripted = std::make_unique<ScriptedCapture>(run.clock, std::move(*script), &run.drains,
                                                      &run.capture_destroyed);
    scripted->on_drain = [&run](base::Instant at) { run.drain_times.push_back(at); };
    capture = std::move(scripted);
  }
  run_capture_loop(run.clock, std::move(capture), sender, run.stop);
}

TEST(CaptureLoop, SleepsToAbsoluteDeadlinesWhateverTheWorkTakes) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  std::deque<DrainStep> script;
  for (int i = 0; i < 10; ++i) script.push_back(DrainStep{{}, 0, false, milliseconds(7)});
  LoopRun run;
  run_loop(run, std::move(script), sender, [&](size_t n) {
    if (n == 11) run.stop = true;
  });
  ASSERT_EQ(run.clock.sleeps.size(), 11u);
  for (size_t k = 0; k < run.clock.sleeps.size(); ++k) {
    EXPECT_EQ(run.clock.sleeps[k], t0 + milliseconds(20 * (k + 1))) << "sleep " << k;
  }
  // The stop flag seen after the eleventh wait ends the loop before its drain.
  EXPECT_EQ(run.drains, 10);
  EXPECT_EQ(receive_all(receiver).size(), 10u);
}

struct LateCase {
  const char* name;
  int first_drain_ms;               // how long the first tick's drain takes
  std::vector<int> drain_times_ms;  // when the following drains happen
};

class CaptureLoopLateness : public ::testing::TestWithParam<LateCase> {};

TEST_P(CaptureLoopLateness, CatchesUpWithinTheLimitAndRebasesBeyondIt) {
  const LateCase c = GetParam();
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  LoopRun run;
  run_loop(run, std::deque<DrainStep>{DrainStep{{}, 0, false, milliseconds(c.first_drain_ms)}},
           sender, [&](size_t) {
             if (run.drain_times.size() >= c.drain_times_ms.size() + 1) run.stop = true;
           });
  ASSERT_GE(run.drain_times.size(), c.drain_times_ms.size() + 1);
  EXPECT_EQ(run.drain_times[0], t0 + milliseconds(20));
  for (size_t i = 0; i < c.drain_times_ms.size(); ++i) {
    EXPECT_EQ(run.drain_times[i + 1], t0 + milliseconds(c.drain_times_ms[i])) << "drain " << i + 1;
  }
  // Every drain sent exactly one packet.
  EXPECT_EQ(receive_all(receiver).size(), run.drain_times.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureLoopLateness,
    ::testing::Values(
        // 60 ms behind the second deadline: four ticks at once, then the schedule again.
        LateCase{"late_60ms", 80, {100, 100, 100, 100, 120, 140}},
        // Exactly 100 ms behind still catches up tick by tick.
        LateCase{"late_100ms", 120, {140, 140, 140, 140, 140, 140, 160, 180}},
        // Beyond 100 ms the schedule restarts from now: no burst.
        LateCase{"late_101ms", 121, {141, 161, 181}}, LateCase{"late_150ms", 170, {190, 210, 230}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureLoop, CutsOnePacketPerTickWithinTheCap) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  std::vector<int16_t> big = testing::counting_samples(12000);
  std::deque<DrainStep> script{
      DrainStep{testing::counting_samples(1800)},  // 900 frames
      DrainStep{big},                              // 125 ms at once
      DrainStep{},
  };
  LoopRun run;
  run_loop(run, std::move(script), sender, [&](size_t n) {
    if (n == 4) run.stop = true;
  });
  const auto packets = receive_all(receiver);
  ASSERT_EQ(packets.size(), 3u);
  const std::vector<int16_t> first = testing::counting_samples(1800);
  for (size_t i = 0; i < media::kAudioPacketSamples; ++i) {
    ASSERT_EQ(packets[0].samples[i], i < 1800 ? first[i] : 0) << i;
    // The oldest 2400 samples beyond the 9600 cap are gone; the rest follow in order.
    ASSERT_EQ(packets[1].samples[i], big[2400 + i]) << i;
    ASSERT_EQ(packets[2].samples[i], big[2400 + 1920 + i]) << i;
  }
}

TEST(CaptureLoop, AFullChannelDropsTheNewestPackets) {
  auto [sender, receiver] =
      base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
  std::deque<DrainStep> script;
  for (int tick = 1; tick <= 40; ++tick)
    script.push_back(block_of(1920, static_cast<int16_t>(tick)));
  LoopRun run;
  std::vector<media::AudioPacket> read_at_31;
  run_loop(run, std::move(script), sender, [&](size_t n) {
    if (n == 31) read_at_31 = receive_all(receiver);
    if (n == 34) run.stop = true;
  });
  // Ticks 1 to 30 ran with nobody reading: the first 16 waited, the other 14 were dropped.
  ASSERT_EQ(read_at_31.size(), media::kAudioChannelCapacity);
  for (size_t i = 0; i < read_at_31.size(); ++i)
    EXPECT_TRUE(all_equal(read_at_31[i], static_cast<int16_t>(i + 1)));
  const auto later = receive_all(receiver);
  ASSERT_EQ(later.size(), 3u);
  for (size_t i = 0; i < later.size(); ++i)
    EXPECT_TRUE(all_equal(later[i], static_cast<int16_t>(31 + i)));
}

TEST(CaptureLoop, AGoneReceiverEndsTheLoopAtTheNextSend) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  LoopRun run;
  run_loop(run, std::deque<DrainStep>{}, sender, [&](size_t n) {
    if (n == 5) receiver.close();
    if (n > 100) run.stop = true;  // a loop that ignored the closed channel would end here
  });
  EXPECT_EQ(run.drains, 5);
  EXPECT_EQ(run.clock.sleeps.size(), 5u);
  EXPECT_TRUE(run.capture_destroyed);
}

TEST(CaptureLoop, StopDuringAWaitEndsBeforeTheDrain) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  LoopRun run;
  run_loop(run, std::deque<DrainStep>{}, sender, [&](size_t n) {
    if (n == 3) run.stop = true;
  });
  EXPECT_EQ(run.drains, 2);
  EXPECT_EQ(receive_all(receiver).size(), 2u);
  EXPECT_TRUE(run.capture_destroyed);
}

TEST(CaptureLoop, ACaptureThatBreaksGivesSilenceAfterWhatWasPending) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  std::deque<DrainStep> script{block_of(3840, 5), DrainStep{{}, 0, true}, block_of(1920, 9)};
  LoopRun run;
  bool destroyed_after_tick_2 = false;
  run_loop(run, std::move(script), sender, [&](size_t n) {
    if (n == 3) destroyed_after_tick_2 = run.capture_destroyed;
    if (n == 51) run.stop = true;
  });
  EXPECT_TRUE(destroyed_after_tick_2);
  EXPECT_EQ(run.drains, 2);  // never drained again
  const auto packets = receive_all(receiver);
  ASSERT_EQ(packets.size(), 50u);  // still one packet a tick
  EXPECT_TRUE(all_equal(packets[0], 5));
  EXPECT_TRUE(all_equal(packets[1], 5));  // what was pending when it broke still goes out
  for (size_t i = 2; i < packets.size(); ++i) EXPECT_TRUE(all_equal(packets[i], 0)) << i;
}

TEST(CaptureLoop, WithoutACaptureEveryTickSendsSilence) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  LoopRun run;
  run_loop(run, std::nullopt, sender, [&](size_t n) {
    if (n == 51) run.stop = true;
  });
  const auto packets = receive_all(receiver);
  ASSERT_EQ(packets.size(), 50u);  // one simulated second
  for (const auto& p : packets) EXPECT_TRUE(all_equal(p, 0));
  EXPECT_EQ(run.clock.now(), t0 + milliseconds(1020));
}

TEST(CaptureLoop, SilentStretchesAreZerosInPlace) {
  auto [sender, receiver] = base::make_bounded_channel<media::AudioPacket>(64);
  std::deque<DrainStep> script{DrainStep{std::vector<int16_t>(960, 3), 480}, block_of(1920, 4)};
  LoopRun run;
  run_loop(run, std::move(script), sender, [&](size_t n) {
    if (n == 3) run.stop = true;
  });
  const auto packets = receive_all(receiver);
  ASSERT_EQ(packets.size(), 2u);
  for (size_t i = 0; i < media::kAudioPacketSamples; ++i)
    ASSERT_EQ(packets[0].samples[i], i < 960 ? 3 : 0) << i;
  EXPECT_TRUE(all_equal(packets[1], 4));
}

}  // namespace
}  // namespace sorvan::audio
