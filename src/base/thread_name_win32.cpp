#include <windows.h>

#include <string>

#include "base/thread_name.h"
#include "base/wide_text_win32.h"

namespace sorvan::base {
namespace {

// Thread descriptions came with Windows 10 1607; MinGW declares neither call, so both are looked
// up once and a system without them leaves threads unnamed.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename Fn>
Fn kernel_function(const char* name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  static const SetDescription set = kernel_function<SetDescription>("SetThreadDescription");
  if (!set) return;
  // The same 15-byte cut as elsewhere, so reports and tests read the same names.
  const std::wstring wide = utf8_to_wide(name.substr(0, 15));
  set(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  static const GetDescription get = kernel_function<GetDescription>("GetThreadDescription");
  if (!get) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
  std::string out = wide_to_utf8(text);
  LocalFree(text);
  return out;
}

}  // namespace sorvan::base
