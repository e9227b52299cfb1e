#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvan::sources {

// What the platform layer learned about one top-level window.
struct WindowFacts {
  bool viewable = false;
  bool hidden = false;  // _NET_WM_STATE_HIDDEN
  bool iconic = false;  // WM_STATE says IconicState
  bool excluded_type = false;
  std::string title;  // valid UTF-8, untrimmed
  int32_t width = 0;
  int32_t height = 0;
};

// The trimmed title when the window is worth offering for capture, nullopt otherwise. The tests
// run in a fixed order: viewable, not minimised, not a tool-like type, titled, at least 200 x 200,
// title not blank once trimmed.
std::optional<std::string> listed_title(const WindowFacts& window);

// _NET_WM_WINDOW_TYPE lists types by preference; the first one this program knows decides.
// Utility, dock, toolbar, splash and menu-like types are not application windows.
bool is_excluded_window_type(std::span<const std::string> type_names);

// A title property's bytes in valid UTF-8. UTF8_STRING is UTF-8, STRING is ISO 8859-1; any other
// type is taken as UTF-8 with invalid sequences replaced. Read up to the first NUL.
std::string decode_title(std::string_view property_type, std::string_view bytes);

}  // namespace sorvan::sources
