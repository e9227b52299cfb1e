#include <gtest/gtest.h>

#include "base/text.h"

namespace sorvan::base {
namespace {

TEST(Utf16ToUtf8, PairsAndUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"abc"), "abc");
  EXPECT_EQ(utf16_to_utf8(u"\u4F60\u597D"), "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D, u'a'}),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xDE00}), "a\xEF\xBF\xBD");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD83D}), "\xEF\xBF\xBD");
}

TEST(Utf8ToUtf16, RoundTripAndInvalid) {
  EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80x"), (std::u16string{0xD83D, 0xDE00, u'x'}));
  EXPECT_EQ(utf8_to_utf16("\xFF"), std::u16string{0xFFFD});
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

TEST(SanitizeUtf8, ReplacesOnlyInvalidSequences) {
  EXPECT_EQ(sanitize_utf8("ok \xE4\xBD\xA0"), "ok \xE4\xBD\xA0");
  EXPECT_EQ(sanitize_utf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("\xE4\xBD"
                          "b"),
            "\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(sanitize_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(sanitize_utf8("\xEF\xBF\xBD"), "\xEF\xBF\xBD");
}

TEST(TrimUnicodeWhitespace, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  title  ", "title"},
      {"\t\n title \r", "title"},
      {"   ", ""},
      {"", ""},
      {"\xE3\x80\x80title\xE3\x80\x80", "title"},  // U+3000
      {"\xC2\xA0title\xE2\x80\xAF", "title"},      // U+00A0, U+202F
      {"a b", "a b"},
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // U+200B is not white space
      {" \xF0\x9F\x98\x80 ", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_whitespace(c.in), c.out) << c.in;
}

TEST(UpToNul, StopsAtFirstNul) {
  EXPECT_EQ(up_to_nul(std::string_view("ab\0cd", 5)), "ab");
  EXPECT_EQ(up_to_nul("abc"), "abc");
}

TEST(PrintableExcerpt, EscapesControlsReplacesInvalidAndCuts) {
  const struct {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"plain text", 100, "plain text"},
      {"tab\tstays", 100, "tab\tstays"},
      {"\x1b]0;t\x07\r\n", 100, "\\x1b]0;t\\x07\\x0d\\x0a"},
      {std::string("nul\0", 4), 100, "nul\\x00"},
      {"del\x7f", 100, "del\\x7f"},
      {"c1\xc2\x9b", 100, "c1\\u009b"},
      {"bad\xff", 100, "bad\xef\xbf\xbd"},
      {"caf\xc3\xa9", 100, "caf\xc3\xa9"},
      {"abcdef", 3, "abc\xe2\x80\xa6"},
      {"ab\xc3\xa9z", 3, "ab\xc3\xa9\xe2\x80\xa6"},  // a character is never split
      {"abc", 3, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_excerpt(c.in, c.max), c.out) << c.in;
}

TEST(HasControlCharacters, Table) {
  EXPECT_FALSE(has_control_characters("/obs/r/whip/1?x=\xc3\xa9"));
  EXPECT_FALSE(has_control_characters("\xef\xbf\xbd"));  // a real U+FFFD is text
  for (const std::string bad : {"a\rb", "a\nb", "a\tb", "a\x7f", "a\xc2\x85", "a\xff"}) {
    EXPECT_TRUE(has_control_characters(bad)) << bad;
  }
  EXPECT_TRUE(has_control_characters(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace sorvan::base
