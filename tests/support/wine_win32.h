#pragma once

#include <windows.h>

namespace sorvan::test {

// Wine's ntdll exports its version; Windows' does not. For the few checks where Wine is known
// to differ from Windows, so they are skipped there with a reason instead of failing.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace sorvan::test
