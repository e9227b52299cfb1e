// The WebView2 host's own calls under Windows: the program's folder, the loader beside it, the
// runtime's registry values in both views, and the host's start-up where there is no runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>

#include "base/wide_text_win32.h"
#include "ui/com_callback_win32.h"
#include "ui/main_window_win32.h"
#include "ui/web_view_webview2.h"
#include "ui/webview2_loader_win32.h"

namespace sorvan::ui {
namespace {

std::wstring temp_folder() {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  const std::wstring folder = std::wstring(base) + L"sorvan-loader-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  return folder;
}

void write_file(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

TEST(RuntimeLoaderSearch, TheProgramFolderIsWhereThisExecutableIs) {
  const auto folder = program_folder();
  ASSERT_TRUE(folder);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::string expected = base::wide_to_utf8(self);
  EXPECT_EQ(expected.substr(0, expected.find_last_of('\\')), *folder);
}

TEST(RuntimeLoaderSearch, FindsOnlyAFileOfTheLoadersName) {
  const std::wstring folder = temp_folder();
  const std::string folder8 = base::wide_to_utf8(folder);
  EXPECT_FALSE(loader_in_folder(folder8));
  // A folder of that name is not the loader.
  ASSERT_TRUE(CreateDirectoryW((folder + L"\\WebView2Loader.dll").c_str(), nullptr));
  EXPECT_FALSE(loader_in_folder(folder8));
  RemoveDirectoryW((folder + L"\\WebView2Loader.dll").c_str());
  write_file(folder + L"\\WebView2Loader.dll", "");
  const auto found = loader_in_folder(folder8);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, folder8 + "\\WebView2Loader.dll");

  // A file there that is no library fails to load, with the system's reason.
  const auto broken = open_loader(*found);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().rfind(fmt::format("LoadLibrary {} failed: ", *found), 0), 0u)
      << broken.error();
  EXPECT_NE(broken.error().find("HRESULT 0x8007"), std::string::npos) << broken.error();
  DeleteFileW((folder + L"\\WebView2Loader.dll").c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(RuntimeLoaderSearch, ALibraryWithoutTheEntryIsNoLoader) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::string kernel = base::wide_to_utf8(system) + "\\kernel32.dll";
  const auto opened = open_loader(kernel);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().rfind(kernel + " has no CreateCoreWebView2EnvironmentWithOptions: ", 0),
            0u)
      << opened.error();
}

// A key of the tests' own, so that a real runtime's key and other tests are left alone.
class RuntimeRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    parent_ = L"SOFTWARE\\SorvanNativeTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(GetTickCount64());
    key_ = parent_ + L"\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  }
  void TearDown() override {
    for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &opened) == ERROR_SUCCESS) {
          RegDeleteTreeW(opened, parent_.substr(std::wstring(L"SOFTWARE\\").size()).c_str());
          RegCloseKey(opened);
        }
      }
    }
  }
  // Stores `bytes` as the value "pv" of type `type` at one root and view.
  void put(HKEY root, REGSAM view, DWORD type, const std::wstring& bytes_as_text,
           bool with_nul = true) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const DWORD size =
        static_cast<DWORD>((bytes_as_text.size() + (with_nul ? 1 : 0)) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key, L"pv", 0, type,
                             reinterpret_cast<const BYTE*>(bytes_as_text.c_str()), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::vector<RegistryReading> read() const {
    const auto locations = runtime_registry_locations(base::wide_to_utf8(key_));
    return read_runtime_registry(locations);
  }

  std::wstring parent_;
  std::wstring key_;
};

TEST_F(RuntimeRegistry, NothingRegisteredReadsAsNothing) {
  const auto readings = read();
  ASSERT_EQ(readings.size(), 4u);
  for (const auto& r : readings) EXPECT_FALSE(r.version_text) << r.location.label();
  EXPECT_FALSE(newest_installed_runtime(readings));
}

TEST_F(RuntimeRegistry, ReadsEachPlaceAndTheNewestWins) {
  // Per machine in the 32-bit view only (where 64-bit Windows keeps it), per user newer.
  put(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, REG_SZ, L"119.0.2151.97");
  put(HKEY_CURRENT_USER, KEY_WOW64_64KEY, REG_SZ, L"120.0.2210.91", /*with_nul=*/false);
  const auto readings = read();
  ASSERT_EQ(readings.size(), 4u);
  ASSERT_TRUE(readings[0].version_text);
  EXPECT_EQ(*readings[0].version_text, "119.0.2151.97");
  EXPECT_FALSE(readings[1].version_text) << "the 64-bit view has its own HKLM\\SOFTWARE";
  // HKCU\SOFTWARE is one key in both views; a value stored without its NUL reads whole.
  ASSERT_TRUE(readings[3].version_text);
  EXPECT_EQ(*readings[3].version_text, "120.0.2210.91");
  const auto newest = newest_installed_runtime(readings);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->version.text(), "120.0.2210.91");
  EXPECT_EQ(newest->location.root, RegistryRoot::current_user);
}

TEST_F(RuntimeRegistry, ValuesThatAreNoVersionAreNoRuntime) {
  put(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, REG_SZ, L"0.0.0.0");
  put(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, REG_EXPAND_SZ, L"121.0.0.0");
  put(HKEY_CURRENT_USER, KEY_WOW64_64KEY, REG_SZ, L"");
  const auto readings = read();
  ASSERT_TRUE(readings[0].version_text);
  EXPECT_EQ(*readings[0].version_text, "0.0.0.0");
  EXPECT_FALSE(readings[1].version_text) << "not a plain string value";
  EXPECT_FALSE(newest_installed_runtime(readings));
}

std::wstring take(LPWSTR text) {
  std::wstring copy = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

TEST(EnvironmentOptions, GiveTheBrowserArgumentsAndTheUsersLanguage) {
  const auto options = make_environment_options();
  LPWSTR text = nullptr;
  ASSERT_EQ(options->get_AdditionalBrowserArguments(&text), S_OK);
  EXPECT_EQ(take(text),
            L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
            L"--autoplay-policy=no-user-gesture-required");
  ASSERT_EQ(options->get_Language(&text), S_OK);
  wchar_t expected[LOCALE_NAME_MAX_LENGTH] = {};
  LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), expected,
                   LOCALE_NAME_MAX_LENGTH, 0);
  EXPECT_EQ(take(text), expected);
  ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&text), S_OK);
  EXPECT_EQ(take(text), L"86.0.616.0");
  BOOL sign_on = TRUE;
  ASSERT_EQ(options->get_AllowSingleSignOnUsingOSPrimaryAccount(&sign_on), S_OK);
  EXPECT_FALSE(sign_on);
  // What the loader sets is what it reads back.
  ASSERT_EQ(options->put_Language(L"zh-CN"), S_OK);
  ASSERT_EQ(options->get_Language(&text), S_OK);
  EXPECT_EQ(take(text), L"zh-CN");
  EXPECT_EQ(options->get_Language(nullptr), E_POINTER);
}

TEST(EnvironmentOptions, AnswerOnlyForTheirOwnInterface) {
  const auto options = make_environment_options();
  Microsoft::WRL::ComPtr<IUnknown> unknown;
  EXPECT_EQ(options.As(&unknown), S_OK);
  Microsoft::WRL::ComPtr<ICoreWebView2EnvironmentOptions> again;
  EXPECT_EQ(unknown.As(&again), S_OK);
  EXPECT_EQ(again.Get(), options.Get());
  // A later options interface of the runtime is not offered: the loader then uses defaults.
  Microsoft::WRL::ComPtr<ICoreWebView2Settings> other;
  EXPECT_EQ(options.As(&other), E_NOINTERFACE);
  EXPECT_EQ(other.Get(), nullptr);
}

TEST(ComCallback, InvokesItsBodyAndLivesWhileReferenced) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  HRESULT seen = S_OK;
  std::wstring id;
  auto handler = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [alive, &seen, &id](HRESULT result, LPCWSTR text) -> HRESULT {
        seen = result;
        id = text;
        return E_FAIL;
      });
  alive.reset();
  // Called the way the runtime calls it: through the interface, found by its identifier.
  Microsoft::WRL::ComPtr<IUnknown> unknown;
  ASSERT_EQ(handler.As(&unknown), S_OK);
  Microsoft::WRL::ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> found;
  ASSERT_EQ(unknown.As(&found), S_OK);
  EXPECT_EQ(found->Invoke(E_ACCESSDENIED, L"script-7"), E_FAIL);
  EXPECT_EQ(seen, E_ACCESSDENIED);
  EXPECT_EQ(id, L"script-7");
  Microsoft::WRL::ComPtr<ICoreWebView2ExecuteScriptCompletedHandler> wrong;
  EXPECT_EQ(unknown.As(&wrong), E_NOINTERFACE);
  // The body goes with the last reference.
  found.Reset();
  unknown.Reset();
  EXPECT_FALSE(watch.expired());
  handler.Reset();
  EXPECT_TRUE(watch.expired());
}

TEST(WebView2PageHost, WithoutARuntimeStartUpFailsWithTheReason) {
  // This test program has no loader beside it, and the test prefix registers no runtime.
  auto window = MainWindow::create(WindowLook{.title = L"SorvanNative",
                                              .client = SIZE{450, 580},
                                              .minimum_client = SIZE{420, 520},
                                              .background = RGB(11, 14, 20)});
  ASSERT_TRUE(window) << window.error();
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const auto proxy = std::make_shared<UiEventQueue>([] {});
  const auto host = WebView2PageHost::create(**window, proxy, "<!doctype html>");
  ASSERT_FALSE(host);
  EXPECT_EQ(host.error(), explain_missing_loader(NoRuntime{}));
  EXPECT_TRUE(proxy->take_all().empty());
  CoUninitialize();
}

}  // namespace
}  // namespace sorvan::ui
