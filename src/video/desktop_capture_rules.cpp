#include "video/desktop_capture_rules.h"

#include <fmt/core.h>

#include <chrono>

namespace sorvan::video {

DuplicationStep duplication_step(uint32_t hresult) {
  if (hresult == 0) return DuplicationStep::picture;
  if (hresult == kDxgiErrorAccessLost) return DuplicationStep::access_lost;
  if (hresult == kDxgiErrorWaitTimeout) return DuplicationStep::nothing_new;
  return (hresult & 0x80000000u) != 0 ? DuplicationStep::failed : DuplicationStep::picture;
}

bool duplication_retry_due(std::optional<base::Instant> last_attempt, base::Instant now) {
  return !last_attempt || now - *last_attempt >= std::chrono::milliseconds(250);
}

std::string duplication_fallback_line(const base::PlatformError& error) {
  return fmt::format("[sorvan-native] DXGI DuplicateOutput failed ({}), falling back to WGC",
                     error.diagnostic());
}

}  // namespace sorvan::video
