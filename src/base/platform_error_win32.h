#pragma once

#include <cstdint>
#include <string_view>

#include "base/platform_error.h"

namespace sorvan::base {

// An HRESULT and the system's message for it (domain "HRESULT", the code as 0x8xxxxxxx).
PlatformError hresult_error(int32_t hresult);
// A Win32 error code as the HRESULT of the 0x8007xxxx form, with the system's message.
PlatformError win32_error(uint32_t code);
// The calling thread's last Win32 error, read at once.
PlatformError last_win32_error();
// The message of a code that a module other than the system's own defines (WinHTTP's).
PlatformError module_error(uint32_t code, std::wstring_view module_name);

}  // namespace sorvan::base
