#include <windows.h>

#include <fmt/core.h>

#include <cstring>

#include "base/platform_error.h"
#include "base/platform_error_win32.h"
#include "base/text.h"
#include "base/wide_text_win32.h"

namespace sorvan::base {
namespace {

// FormatMessageW's text without its trailing line break, or empty when the system has none.
std::string system_message(DWORD code, HMODULE module) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (n > 0 && text != nullptr) message = wide_to_utf8(std::wstring_view(text, n));
  if (text != nullptr) LocalFree(text);
  return std::string(trim_unicode_whitespace(message));
}

PlatformError make(int32_t hresult, std::string message) {
  if (message.empty())
    message = fmt::format("unknown error 0x{:08X}", static_cast<uint32_t>(hresult));
  return PlatformError{"HRESULT", static_cast<uint32_t>(hresult), std::move(message)};
}

}  // namespace

PlatformError hresult_error(int32_t hresult) {
  return make(hresult, system_message(static_cast<DWORD>(hresult), nullptr));
}

PlatformError win32_error(uint32_t code) {
  return make(HRESULT_FROM_WIN32(code), system_message(code, nullptr));
}

PlatformError last_win32_error() {
  return win32_error(GetLastError());
}

PlatformError module_error(uint32_t code, std::wstring_view module_name) {
  const std::wstring name(module_name);
  std::string message = system_message(code, GetModuleHandleW(name.c_str()));
  if (message.empty()) message = system_message(code, nullptr);
  return make(HRESULT_FROM_WIN32(code), std::move(message));
}

// The C runtime's own text: errno values are not Win32 codes.
PlatformError PlatformError::from_errno(int err) {
  char buffer[256] = {};
  strerror_s(buffer, sizeof buffer, err);
  return PlatformError{"errno", err, buffer};
}

PlatformError PlatformError::from_errno(int err, std::string_view context) {
  PlatformError e = from_errno(err);
  e.message = fmt::format("{}: {}", context, e.message);
  return e;
}

}  // namespace sorvan::base
