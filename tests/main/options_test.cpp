/*
 * Pins down how raw arguments become flags, numbers, window handles and texts, mostly through
 * tables of inputs and expected results. The numeric readers differ on purpose in the tests: the
 * unsigned option falls back to a default, while handles and monitor indexes give nullopt for bad
 * input. A lookup settles on the first occurrence of a name, except for the reader that gathers
 * repeated values.
 */
#include <gtest/gtest.h>

#include "main/options.h"

namespace sorvan::app {
namespace {

TEST(HasFlag, MatchesWholeArgumentAnywhere) {
  EXPECT_TRUE(has_flag({"--a", "--motion"}, "--motion"));
  EXPECT_FALSE(has_flag({"--motion2", "-motion"}, "--motion"));
  EXPECT_FALSE(has_flag({}, "--motion"));
}

struct U32Case {
  ArgumentList args;
  uint32_t expected;
};

TEST(OptionU32, Table) {
  // The default is 60, so a 60 below means the value was missing or refused. The first occurrence
  // decides even when it is malformed: "x" followed by a valid 30 still gives 60. 4294967296 is
  // one past the 32-bit range and falls back instead of wrapping to 0, while an explicit 0 is
  // kept.
  const U32Case cases[] = {
      {{"--fps", "30"}, 30},
      {{"--fps", "+30"}, 30},
      {{"--fps", "30fps"}, 60},
      {{"--fps", "-1"}, 60},
      {{"--fps", "4294967296"}, 60},
      {{"--fps", "4294967295"}, 4294967295u},
      {{"--fps", " 30"}, 60},
      {{"--fps", "30 "}, 60},
      {{"--fps", ""}, 60},
      {{"--fps", "+"}, 60},
      {{"--fps", "++3"}, 60},
      {{"--fps", "0"}, 0},
      {{"--fps", "007"}, 7},
      {{"--benchmark-encode", "--fps"}, 60},
      {{"--fps", "24", "--fps", "30"}, 24},
      {{"--fps", "x", "--fps", "30"}, 60},
      {{"--fps", "--fps", "30"}, 60},
      {{"--width", "30"}, 60},
      {{"--fps", "\xEF\xBC\x93"}, 60},  // a full-width digit is not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(option_u32(c.args, "--fps", 60), c.expected) << format_argument_list(c.args);
  }
}

struct HandleCase {
  std::string value;
  std::optional<int64_t> expected;
};

TEST(OptionWindowHandle, Table) {
  // Surrounding whitespace is dropped, Unicode spaces included. A sign goes after the hex prefix,
  // so "0x-10" is -16 but "-0x10" is refused. 0x1A2B is 4096 + 2560 + 32 + 11 = 6699. Hex values
  // past INT64_MAX are refused, not reinterpreted as negative handles.
  const HandleCase cases[] = {
      {"0x1A2B", 6699},
      {"0X1a2b", 6699},
      {"6699", 6699},
      {"  6699  ", 6699},
      {"\t6699\n", 6699},
      {"\xE3\x80\x80" "6699\xC2\xA0", 6699},  // ideographic space and no-break space
      {"0xZZ", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"-5", -5},
      {"+5", 5},
      {"0x-10", -16},
      {"0x+10", 16},
      {"-0x10", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", std::nullopt},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0x8000000000000000", std::nullopt},
      {"12 34", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(option_window_handle({"--window", c.value}), c.expected) << c.value;
  }
  EXPECT_EQ(option_window_handle({"--window"}), std::nullopt);
  EXPECT_EQ(option_window_handle({"--window", "x", "--window", "5"}), std::nullopt);
}

struct MonitorCase {
  std::string value;
  std::optional<uint64_t> expected;
};

TEST(OptionMonitorIndex, Table) {
  // Stricter than the window handle: a leading space is refused and so is a negative number,
  // though a plus sign passes. The range is the full unsigned 64 bits.
  const MonitorCase cases[] = {
      {"2", 2},
      {"+2", 2},
      {"-1", std::nullopt},
      {"2.0", std::nullopt},
      {" 2", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(option_monitor_index({"--monitor", c.value}), c.expected) << c.value;
  }
  EXPECT_EQ(option_monitor_index({"--push-test", "--monitor"}), std::nullopt);
}

TEST(OptionText, FirstOccurrenceCopiedUnchanged) {
  // The argument after the name is taken as its value even when it looks like another flag.
  EXPECT_EQ(option_text({"--room", "--motion"}, "--room"), "--motion");
  EXPECT_EQ(option_text({"--room", " a b ", "--room", "c"}, "--room"), " a b ");
  EXPECT_EQ(option_text({"--room"}, "--room"), std::nullopt);
  // Values are collected in order, and the final --stun, having nothing after it, adds no entry.
  EXPECT_EQ(option_texts({"--stun", "a", "--x", "--stun", "b:1", "--stun"}, "--stun"),
            (std::vector<std::string>{"a", "b:1"}));
}

TEST(FormatArgumentList, QuotesAndEscapes) {
  EXPECT_EQ(format_argument_list({}), "[]");
  EXPECT_EQ(format_argument_list({"--foo"}), "[\"--foo\"]");
  // The expected text is a raw string, so its backslashes are literal characters of the output. A
  // control character without a short escape is written as its hex code point in braces.
  EXPECT_EQ(format_argument_list({"a\"b", "c\\d", "e\nf", "\x01"}),
            R"(["a\"b", "c\\d", "e\nf", "\u{1}"])");
  // Non-ASCII UTF-8 passes through unescaped.
  EXPECT_EQ(format_argument_list({"\xE4\xBD\xA0"}), "[\"\xE4\xBD\xA0\"]");
}

}  // namespace
}  // namespace sorvan::app
