#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sources/window_rules.h"

namespace sorvan::sources {
namespace {

WindowFacts shown(std::string title, int32_t width = 640, int32_t height = 480) {
  WindowFacts f;
  f.viewable = true;
  f.title = std::move(title);
  f.width = width;
  f.height = height;
  return f;
}

template <typename F>
WindowFacts with(WindowFacts f, F change) {
  change(f);
  return f;
}

struct TitleCase {
  const char* what;
  WindowFacts facts;
  std::optional<std::string> want;
};

TEST(ListedTitle, SixTestsInOrder) {
  const std::vector<TitleCase> cases{
      {"normal", shown("Editor"), "Editor"},
      {"200 x 200 is enough", shown("Square", 200, 200), "Square"},
      {"199 wide is not", shown("Narrow", 199, 400), std::nullopt},
      {"199 high is not", shown("Short", 400, 199), std::nullopt},
      {"not viewable", with(shown("Off"), [](auto& f) { f.viewable = false; }), std::nullopt},
      {"hidden", with(shown("Min"), [](auto& f) { f.hidden = true; }), std::nullopt},
      {"iconic", with(shown("Icon"), [](auto& f) { f.iconic = true; }), std::nullopt},
      {"tool-like type", with(shown("Tool"), [](auto& f) { f.excluded_type = true; }),
       std::nullopt},
      {"untitled", shown(""), std::nullopt},
      {"blanks only", shown(" \t\r\n "), std::nullopt},
      {"unicode blanks only", shown("\u3000\u00a0\u2003\u2028\u0085"), std::nullopt},
      {"surrounding blanks", shown("  Padded  "), "Padded"},
      {"inner blanks stay", shown("\u3000a  b\u00a0"), "a  b"},
      {"outside the BMP", shown(" \U0001F600 smile "), "\U0001F600 smile"},
      {"zero width space is not white space", shown("\u200b"), "\u200b"},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_title(c.facts), c.want) << c.what;
}

TEST(ExcludedWindowType, FirstKnownTypeDecides) {
  struct Case {
    std::vector<std::string> types;
    bool excluded;
  };
  const std::vector<Case> cases{
      {{}, false},
      {{"_NET_WM_WINDOW_TYPE_NORMAL"}, false},
      {{"_NET_WM_WINDOW_TYPE_DIALOG"}, false},
      {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, false},
      {{"_NET_WM_WINDOW_TYPE_UTILITY"}, true},
      {{"_NET_WM_WINDOW_TYPE_DOCK"}, true},
      {{"_NET_WM_WINDOW_TYPE_TOOLBAR"}, true},
      {{"_NET_WM_WINDOW_TYPE_SPLASH"}, true},
      {{"_NET_WM_WINDOW_TYPE_MENU"}, true},
      {{"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"}, true},
      {{"_NET_WM_WINDOW_TYPE_POPUP_MENU"}, true},
      {{"_NET_WM_WINDOW_TYPE_TOOLTIP"}, true},
      {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, true},
      {{"_NET_WM_WINDOW_TYPE_COMBO"}, true},
      {{"_NET_WM_WINDOW_TYPE_DND"}, true},
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_UTILITY"}, true},
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}, false},
      {{"_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_UTILITY"}, false},
      {{"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL"}, true},
      {{"SOMETHING_ELSE"}, false},
      {{""}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_window_type(c.types), c.excluded)
        << (c.types.empty() ? "(none)" : c.types.front());
  }
}

TEST(DecodeTitle, ByPropertyType) {
  struct Case {
    const char* type;
    std::string bytes;
    std::string want;
  };
  const std::vector<Case> cases{
      {"UTF8_STRING", "plain", "plain"},
      {"UTF8_STRING", "\xe4\xbd\xa0\xe5\xa5\xbd", "\u4f60\u597d"},
      {"UTF8_STRING", "bad \xff\xfe end", "bad \uFFFD\uFFFD end"},
      {"UTF8_STRING", "cut \xe4\xbd", "cut \uFFFD"},
      {"UTF8_STRING", std::string("first\0second", 12), "first"},
      {"UTF8_STRING", "\xf0\x9f\x98\x80", "\U0001F600"},
      {"UTF8_STRING", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"STRING", "Caf\xe9", "Caf\u00e9"},
      {"STRING", "\xff\x80 ascii", "\u00ff\u0080 ascii"},
      {"STRING", std::string("a\0b", 3), "a"},
      {"COMPOUND_TEXT", "ascii only", "ascii only"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_title(c.type, c.bytes), c.want) << c.type;
}

}  // namespace
}  // namespace sorvan::sources
