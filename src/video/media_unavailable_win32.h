#pragma once

#include <string_view>

#include "base/platform_error.h"

namespace sorvan::video {

// E_NOTIMPL with "<what> is not available on this build yet".
base::PlatformError not_available_yet(std::string_view what);

}  // namespace sorvan::video
