#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "audio/audio_capture.h"
#include "audio/audio_test_report.h"
#include "audio/loopback_capture.h"
#include "audio/loopback_wasapi.h"
#include "audio/process_tree.h"
#include "base/bounded_channel.h"
#include "base/json.h"
#include "base/thread_setup.h"
#include "media/producer_contracts.h"

namespace sorvan::audio {
namespace {

TEST(AudioTestReportWin32, ModesAreTheWasapiNames) {
  AudioTestReport report;
  report.mode = audio_test_mode_name(4321);
  report.target_pid = 4321;
  report.figures = {1.5, 75, 72000, 10, 2000, 32768};
  report.process_loopback_activated = true;
  const std::string expected =
      R"j({"mode":"wasapi_process_loopback(pid=4321)","target_pid":4321,"sample_rate":48000,"channels":2,)j"
      R"j("bits_per_sample":16,"duration_seconds":1.5,"packets_emitted_20ms":75,"captured_audio_frames":72000,)j"
      R"j("silence_keepalive_frames":10,"non_zero_samples":2000,"peak_abs_i16":32768,)j"
      R"j("process_loopback_activated":true})j";
  EXPECT_EQ(base::to_compact_json(to_json(report)), expected);
  EXPECT_EQ(audio_test_mode_name(0), "wasapi_system_loopback");
}

TEST(ProcessTreeToolhelp, ParentsAndChildrenOfTheSystemSnapshot) {
  const DWORD self = GetCurrentProcessId();
  EXPECT_TRUE(process_exists(self));
  EXPECT_FALSE(process_exists(0));
  const auto parent = read_parent_pid(self);
  ASSERT_TRUE(parent);
  EXPECT_NE(*parent, self);

  // A child of ours, held suspended while it is looked at.
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  std::wstring command = std::wstring(L"\"") + path + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &child));
  EXPECT_EQ(read_parent_pid(child.dwProcessId), self);
  EXPECT_TRUE(process_exists(child.dwProcessId));
  EXPECT_TRUE(is_in_process_tree(self, child.dwProcessId, read_parent_pid));
  EXPECT_FALSE(is_in_process_tree(child.dwProcessId, self, read_parent_pid));
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 5000);
  const DWORD gone = child.dwProcessId;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  EXPECT_FALSE(process_exists(gone));
}

// Run without a sound server (the test's environment points the audio driver at none), so
// what is left is what a machine without an output device or without process loopback does.
bool running_under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

constexpr uint32_t kWineProcessLoopbackResult = 0x80070002;

TEST(LoopbackWasapi, ProcessActivationEndsThroughTheCompletionHandler) {
  const base::ThreadSetup com;
  auto client = activate_process_loopback(GetCurrentProcessId(),
                                          base::monotonic_now() + kProcessActivationWait, nullptr);
  if (!running_under_wine()) {
    EXPECT_TRUE(client) << client.error().diagnostic();
    return;
  }
  // Wine completes the activation with a failure: the handler ran and woke the waiter, well
  // before the timeout would have said otherwise.
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().domain, "HRESULT");
  EXPECT_EQ(static_cast<uint32_t>(client.error().code.value_or(0)), kWineProcessLoopbackResult);
  EXPECT_EQ(client.error().message.find("timed out"), std::string::npos);
}

TEST(LoopbackWasapi, NoOutputDeviceMeansNoSystemLoopback) {
  const base::ThreadSetup com;
  auto system = open_system_loopback(OpenLimits{base::monotonic_now()});
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().domain, "HRESULT");
  EXPECT_LT(static_cast<int32_t>(system.error().code.value_or(0)), 0);
  EXPECT_EQ(loopback_names().process_loopback, "WASAPI process loopback");
}

struct SilenceCase {
  const char* name;
  bool of_this_process;  // a process id to capture, else the whole system
};

class AudioCaptureWasapi : public ::testing::TestWithParam<SilenceCase> {};

// Neither opening works here: a process id first writes the one fallback line, then both give
// a steady stream of silent packets.
TEST_P(AudioCaptureWasapi, FallsBackToSilence) {
  const uint32_t pid = GetParam().of_this_process ? GetCurrentProcessId() : 0;
  auto [sender, receiver] =
      base::make_bounded_channel<media::AudioPacket>(media::kAudioChannelCapacity);
  const media::SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
  ::testing::internal::CaptureStderr();
  std::thread audio(run_audio_capture, std::move(sender), stop, pid);

  size_t packets = 0;
  size_t non_zero = 0;
  const base::Instant give_up = base::monotonic_now() + std::chrono::seconds(30);
  while (packets < 25 && base::monotonic_now() < give_up) {
    auto got = receiver.try_receive();
    if (got.status == base::ReceiveStatus::item) {
      ++packets;
      for (const int16_t s : got.item->samples) non_zero += s != 0;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stop->store(true);
  audio.join();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(packets, 25u);
  EXPECT_EQ(non_zero, 0u);
  if (pid == 0) {
    EXPECT_EQ(err, "");
    return;
  }
  auto failure =
      activate_process_loopback(pid, base::monotonic_now() + kProcessActivationWait, nullptr);
  ASSERT_FALSE(failure);
  EXPECT_EQ(err, fmt::format("[sorvan-native] WASAPI process loopback (pid={}) failed ({}), "
                             "falling back to system loopback\n",
                             pid, failure.error().diagnostic()));
}

INSTANTIATE_TEST_SUITE_P(Openings, AudioCaptureWasapi,
                         ::testing::Values(SilenceCase{"ProcessTree", true},
                                           SilenceCase{"WholeSystem", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoopbackWasapi, CaptureFormatIsThePacketFormat) {
  const WAVEFORMATEX f = loopback_capture_format();
  EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 48000u);
  EXPECT_EQ(f.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  EXPECT_EQ(kLoopbackStreamFlags, 0x88020000u);
  EXPECT_EQ(kLoopbackBufferDuration, 1000000);
}

}  // namespace
}  // namespace sorvan::audio
