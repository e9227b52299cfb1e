#include <windows.h>

#include <objbase.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "base/platform_error_win32.h"
#include "base/thread_name.h"
#include "base/thread_setup.h"
#include "base/wide_text_win32.h"

namespace sorvan::base {
namespace {

TEST(PerformanceCounter, IsTheSystemCounterWithItsFrequency) {
  LARGE_INTEGER frequency{};
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(performance_frequency(), frequency.QuadPart);
  LARGE_INTEGER before{};
  QueryPerformanceCounter(&before);
  const int64_t ours = performance_counter();
  Sleep(2);
  LARGE_INTEGER after{};
  QueryPerformanceCounter(&after);
  EXPECT_GE(ours, before.QuadPart);
  EXPECT_LT(ours, after.QuadPart);
  // The system's time source paces with the same counter.
  SystemTime time;
  EXPECT_EQ(time.counter_frequency(), frequency.QuadPart);
  time.yield();
}

TEST(PlatformErrorWin32, CodesCarryTheSystemMessage) {
  struct Case {
    PlatformError error;
    uint32_t hresult;
  };
  const Case cases[] = {
      {win32_error(ERROR_FILE_NOT_FOUND), 0x80070002u},
      {win32_error(ERROR_ACCESS_DENIED), 0x80070005u},
      {hresult_error(static_cast<int32_t>(E_OUTOFMEMORY)), 0x8007000Eu},
      {hresult_error(static_cast<int32_t>(E_INVALIDARG)), 0x80070057u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.domain, "HRESULT");
    EXPECT_EQ(static_cast<uint32_t>(c.error.code.value_or(0)), c.hresult);
    EXPECT_FALSE(c.error.message.empty());
    EXPECT_FALSE(c.error.message.starts_with("unknown error")) << c.error.message;
    // No line break of FormatMessage's is left at the end.
    EXPECT_NE(c.error.message.back(), '\n');
    EXPECT_NE(c.error.message.back(), '\r');
    EXPECT_TRUE(c.error.diagnostic().ends_with(fmt::format(" (HRESULT 0x{:08X})", c.hresult)))
        << c.error.diagnostic();
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(static_cast<uint32_t>(last_win32_error().code.value_or(0)), 0x80070002u);
  // A code the system has no text for still names itself.
  const PlatformError unknown = hresult_error(static_cast<int32_t>(0xA0F01234u));
  EXPECT_EQ(unknown.message, "unknown error 0xA0F01234");
}

TEST(WideText, SystemTextsAreUtf16) {
  const std::wstring wide = L"a\u00e9\u4e2d\U0001F600";
  const std::string utf8 = wide_to_utf8(wide);
  EXPECT_EQ(utf8, "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(utf8_to_wide(utf8), wide);
  // An unpaired surrogate from the system becomes U+FFFD.
  const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'y'};
  EXPECT_EQ(wide_to_utf8(std::wstring_view(lone, 3)), "x\xef\xbf\xbdy");
}

APTTYPE apartment_of_this_thread() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return APTTYPE_CURRENT;
  return type;
}

TEST(ThreadSetupWin32, EachThreadJoinsTheMultithreadedApartmentForItsLife) {
  std::thread([] {
    EXPECT_EQ(apartment_of_this_thread(), APTTYPE_CURRENT);  // nothing yet
    {
      const ThreadSetup setup;
      EXPECT_EQ(apartment_of_this_thread(), APTTYPE_MTA);
    }
    EXPECT_EQ(apartment_of_this_thread(), APTTYPE_CURRENT);
  }).join();
  // A thread that is already single-threaded keeps its apartment, and is left as it was.
  std::thread([] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
      const ThreadSetup setup;
      const APTTYPE type = apartment_of_this_thread();
      EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    }
    const APTTYPE type = apartment_of_this_thread();
    EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
    CoUninitialize();
  }).join();
}

TEST(ThreadSetupWin32, NamesItsThreadCutLikeElsewhere) {
  std::string named, cut;
  std::thread([&] {
    const ThreadSetup setup("audio");
    named = current_thread_name();
  }).join();
  std::thread([&] {
    set_current_thread_name("a-name-longer-than-fifteen-bytes");
    cut = current_thread_name();
  }).join();
  EXPECT_EQ(named, "audio");
  EXPECT_EQ(cut, "a-name-longer-t");
}

}  // namespace
}  // namespace sorvan::base
