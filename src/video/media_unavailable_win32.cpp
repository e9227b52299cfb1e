/*
 * Builds the error for a media feature this build lacks, with the feature's name in the message.
 */
#include <windows.h>

#include <fmt/core.h>

#include "video/media_unavailable_win32.h"

namespace sorvan::video {

base::PlatformError not_available_yet(std::string_view what) {
  return base::PlatformError{"HRESULT", static_cast<uint32_t>(E_NOTIMPL),
                             fmt::format("{} is not available on this build yet", what)};
}

}  // namespace sorvan::video
