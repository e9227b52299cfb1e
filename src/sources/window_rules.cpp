#include "sources/window_rules.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace sorvan::sources {
namespace {

constexpr int32_t kMinimumSide = 200;

struct KnownType {
  std::string_view name;
  bool excluded;
};

constexpr std::array<KnownType, 14> kKnownTypes{{
    {"_NET_WM_WINDOW_TYPE_NORMAL", false},
    {"_NET_WM_WINDOW_TYPE_DIALOG", false},
    {"_NET_WM_WINDOW_TYPE_DESKTOP", false},
    {"_NET_WM_WINDOW_TYPE_UTILITY", true},
    {"_NET_WM_WINDOW_TYPE_DOCK", true},
    {"_NET_WM_WINDOW_TYPE_TOOLBAR", true},
    {"_NET_WM_WINDOW_TYPE_SPLASH", true},
    {"_NET_WM_WINDOW_TYPE_MENU", true},
    {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", true},
    {"_NET_WM_WINDOW_TYPE_POPUP_MENU", true},
    {"_NET_WM_WINDOW_TYPE_TOOLTIP", true},
    {"_NET_WM_WINDOW_TYPE_NOTIFICATION", true},
    {"_NET_WM_WINDOW_TYPE_COMBO", true},
    {"_NET_WM_WINDOW_TYPE_DND", true},
}};

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> listed_title(const WindowFacts& window) {
  if (!window.viewable) return std::nullopt;
  if (window.hidden || window.iconic) return std::nullopt;
  if (window.excluded_type) return std::nullopt;
  if (window.title.empty()) return std::nullopt;
  if (window.width < kMinimumSide || window.height < kMinimumSide) return std::nullopt;
  const std::string_view trimmed = base::trim_unicode_whitespace(window.title);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_excluded_window_type(std::span<const std::string> type_names) {
  for (const auto& name : type_names) {
    const auto known = std::find_if(kKnownTypes.begin(), kKnownTypes.end(),
                                    [&](const KnownType& t) { return t.name == name; });
    if (known != kKnownTypes.end()) return known->excluded;
  }
  return false;
}

std::string decode_title(std::string_view property_type, std::string_view bytes) {
  const std::string_view text = base::up_to_nul(bytes);
  if (property_type == "STRING") return latin1_to_utf8(text);
  return base::sanitize_utf8(text);
}

}  // namespace sorvan::sources
