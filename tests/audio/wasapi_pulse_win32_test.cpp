#include <windows.h>

#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_capture.h"
#include "audio/loopback_capture.h"
#include "audio/loopback_wasapi.h"
#include "base/bounded_channel.h"
#include "base/thread_setup.h"
#include "media/producer_contracts.h"

// Run by wasapi_pulse_win32_test.py with a sound server whose default output plays a 440 Hz
// tone at amplitude 8000 on both channels, and whose default input is that output's monitor.
namespace sorvan::audio {
namespace {

using std::chrono::milliseconds;

constexpr uint32_t kWrongEndpointType = 0x88890003;  // AUDCLNT_E_WRONG_ENDPOINT_TYPE

bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class Collector final : public CaptureSink {
 public:
  void samples(std::span<const int16_t> interleaved) override {
    captured.insert(captured.end(), interleaved.begin(), interleaved.end());
  }
  void silence(size_t frames) override { captured.resize(captured.size() + frames * 2, 0); }
  std::vector<int16_t> captured;
};

class WasapiWithSoundServer : public ::testing::Test {
 protected:
  base::ThreadSetup com_;
};

ComPtr<IAudioClient> default_capture_client() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                            IID_PPV_ARGS(&enumerator)));
  if (!enumerator) return nullptr;
  ComPtr<IMMDevice> device;
  EXPECT_HRESULT_SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &device));
  if (!device) return nullptr;
  ComPtr<IAudioClient> client;
  EXPECT_HRESULT_SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                            reinterpret_cast<void**>(client.GetAddressOf())));
  return client;
}

void drain_for(LoopbackCapture& capture, Collector& sink, milliseconds total) {
  const auto end = base::monotonic_now() + total;
  while (base::monotonic_now() < end) {
    std::this_thread::sleep_for(milliseconds(20));
    auto drained = capture.drain(sink);
    ASSERT_TRUE(drained) << drained.error().diagnostic();
  }
}

// The drain and its view of the buffer as 16-bit interleaved stereo, on real sound: the same
// stream set-up as loopback, on the input that records what the output plays.
TEST_F(WasapiWithSoundServer, DrainDeliversTheToneAsInterleavedStereo) {
  ComPtr<IAudioClient> client = default_capture_client();
  ASSERT_TRUE(client);
  auto capture = start_wasapi_capture(
      client, AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM);
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  Collector sink;
  // Wine's driver hands over its first data about a second after the start.
  drain_for(**capture, sink, milliseconds(3000));
  capture->reset();

  // At the rate asked for, and past the start, where the server may still give silence.
  const std::vector<int16_t>& s = sink.captured;
  ASSERT_GE(s.size(), 2u * 48000u);
  const size_t from = s.size() - 2 * 24000;  // the last half second
  int peak = 0;
  size_t unequal = 0;
  size_t rising = 0;
  for (size_t i = from; i + 1 < s.size(); i += 2) {
    peak = std::max(peak, std::abs(int{s[i]}));
    if (std::abs(int{s[i]} - int{s[i + 1]}) > 2) ++unequal;
    if (i >= from + 2 && s[i - 2] < 0 && s[i] >= 0) ++rising;
  }
  EXPECT_GT(peak, 7200);
  EXPECT_LT(peak, 8800);
  EXPECT_EQ(unequal, 0u);
  // 440 Hz over half a second.
  EXPECT_GE(rising, 210u);
  EXPECT_LE(rising, 230u);
}

// The default output is found and activated; starting its loopback is where Wine stops.
TEST_F(WasapiWithSoundServer, SystemLoopbackOfTheDefaultOutput) {
  auto client = activate_system_loopback();
  ASSERT_TRUE(client) << client.error().diagnostic();
  auto capture = start_loopback_capture(std::move(*client));
  if (running_under_wine()) {
    ASSERT_FALSE(capture);
    EXPECT_EQ(static_cast<uint32_t>(capture.error().code.value_or(0)), kWrongEndpointType);
    return;
  }
  ASSERT_TRUE(capture) << capture.error().diagnostic();
  Collector sink;
  drain_for(**capture, sink, milliseconds(1000));
  EXPECT_TRUE(
      std::any_of(sink.captured.begin(), sink.captured.end(), [](int16_t v) { return v != 0; }));
}

struct ThreadCase {
  const char* name;
  bool of_this_process;  // this process plays nothing: its loopback would be silence anyway
};

class WasapiAudioThread : public ::testing::TestWithParam<ThreadCase> {};

// The session's audio thread with the tone playing: real sound where system loopback works,
// and silence, not garbage, where it cannot start. A process id that cannot be captured
// first writes the one fallback line.
TEST_P(WasapiAudioThread, PacketsFollowWhatLoopbackGives) {
  const uint32_t pid = GetParam().of_this_process ? GetCurrentProcessId() : 0;
  auto [sender, receiver] =
      base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
  const media::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  std::thread audio(run_audio_capture, std::move(sender), stop, pid);
  size_t packets = 0;
  size_t non_zero = 0;
  const base::Instant give_up = base::monotonic_now() + std::chrono::seconds(30);
  while (packets < 100 && base::monotonic_now() < give_up) {
    auto got = receiver.try_receive();
    if (got.status != base::ReceiveStatus::item) {
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    ++packets;
    for (const int16_t v : got.item->samples) non_zero += v != 0;
  }
  stop->store(true);
  audio.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(packets, 100u);
  const bool loopback_works = !running_under_wine();
  if (pid == 0) {
    EXPECT_EQ(err, "");
    EXPECT_EQ(non_zero > 0, loopback_works);
    return;
  }
  if (loopback_works) {
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(
        err.rfind(fmt::format("[sorvan-native] WASAPI process loopback (pid={}) failed (", pid), 0),
        0u)
        << err;
    EXPECT_NE(err.find("), falling back to system loopback\n"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(non_zero, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Openings, WasapiAudioThread,
                         ::testing::Values(ThreadCase{"WholeSystem", false},
                                           ThreadCase{"ProcessTree", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sorvan::audio
