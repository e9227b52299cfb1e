#include <windows.h>

#include <gtest/gtest.h>

#include "audio/audio_test_report.h"
#include "audio/loopback_capture.h"
#include "audio/process_tree.h"
#include "base/json.h"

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

TEST(LoopbackWin32, OpeningsFailThroughTheErrorPathUntilWasapiArrives) {
  const OpenLimits limits{.deadline = base::monotonic_now(), .cancel = nullptr};
  auto system = open_system_loopback(limits);
  ASSERT_FALSE(system);
  EXPECT_EQ(system.error().domain, "HRESULT");
  EXPECT_EQ(static_cast<uint32_t>(system.error().code.value_or(0)),
            static_cast<uint32_t>(E_NOTIMPL));
  EXPECT_NE(system.error().message.find("not available on this build yet"), std::string::npos);
  auto process = open_process_loopback(GetCurrentProcessId(), limits);
  ASSERT_FALSE(process);
  EXPECT_EQ(loopback_names().process_loopback, "WASAPI process loopback");
}

}  // namespace
}  // namespace sorvan::audio
