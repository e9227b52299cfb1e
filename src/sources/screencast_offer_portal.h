#pragma once

// What the desktop's ScreenCast portal offers, read from its properties.

#include <cstdint>
#include <expected>
#include <string>

namespace sorvan::sources {

struct ScreenCastOffer {
  uint32_t source_types = 0;  // bit 1 monitor, bit 2 window, bit 4 virtual
  uint32_t cursor_modes = 0;  // bit 1 hidden, bit 2 embedded, bit 4 metadata
  uint32_t version = 0;
};

inline constexpr uint32_t kCursorHidden = 1;
inline constexpr uint32_t kCursorEmbedded = 2;
inline constexpr uint32_t kCursorMetadata = 4;

// Asks the session bus; an error when there is no bus, no portal or no ScreenCast interface.
std::expected<ScreenCastOffer, std::string> probe_screencast_portal();

}  // namespace sorvan::sources
