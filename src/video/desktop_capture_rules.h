#pragma once

// The rules of the Windows monitor and window captures that need no system to check: what an
// acquisition result means, how often a lost duplication is re-created, and the order of the
// monitor backends.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/platform_error.h"

namespace sorvan::video {

constexpr uint32_t kDxgiErrorAccessLost = 0x887A0026;
constexpr uint32_t kDxgiErrorWaitTimeout = 0x887A0027;

enum class DuplicationStep {
  picture,      // a desktop image came
  nothing_new,  // the time-out passed
  access_lost,  // the duplication must be made again
  failed,       // any other error, returned to the caller
};
DuplicationStep duplication_step(uint32_t hresult);

// A lost duplication is made again at most every 250 ms.
bool duplication_retry_due(std::optional<base::Instant> last_attempt, base::Instant now);

// The desktop and frame sizes the captures keep: a 0 is taken as 1.
inline uint32_t at_least_one(uint32_t v) {
  return v == 0 ? 1 : v;
}
// A capture item's size: values below 2 (and negative ones) are taken as 1.
inline uint32_t item_extent(int32_t v) {
  return v < 2 ? 1 : static_cast<uint32_t>(v);
}

// Takes every frame the pool holds and keeps the newest; each older one is closed at once so its
// buffer goes back to the pool. `try_next` gives nullopt when no frame is left.
template <typename TryNext, typename Close>
auto take_newest_frame(TryNext&& try_next, Close&& close) -> decltype(try_next()) {
  decltype(try_next()) newest;
  while (auto frame = try_next()) {
    if (newest) close(*newest);
    newest = std::move(frame);
  }
  return newest;
}

// "[sorvan-native] DXGI DuplicateOutput failed (<diagnostic>), falling back to WGC"
std::string duplication_fallback_line(const base::PlatformError& error);

// A monitor is duplicated where its device drives it; without that output, or once duplication
// cannot be created (one warning line), Windows.Graphics.Capture takes it.
template <typename OpenDuplication, typename OpenWgc, typename Warn>
auto open_monitor_in_order(bool has_output, OpenDuplication&& duplication, OpenWgc&& wgc,
                           Warn&& warn) -> decltype(wgc()) {
  if (has_output) {
    auto d = duplication();
    if (d) return d;
    warn(duplication_fallback_line(d.error()));
  }
  return wgc();
}

}  // namespace sorvan::video
