/*
 * Checks the command-line help text by splitting it into lines and comparing them with the
 * executable name the program reports for itself, so the expectations follow the platform's
 * spelling of that name.
 */
#include <gtest/gtest.h>

#include "main/platform_banner.h"
#include "main/usage.h"

namespace sorvan::app {
namespace {

TEST(Usage, SevenLinesWithTheExecutableName) {
  const std::string text = usage_text();
  // How a shell names the program: with its extension where the system wants one.
  const std::string exe(command_name());
  std::vector<std::string> lines;
  size_t start = 0;
  // Afterwards start lies just past the last newline, so an unterminated tail shows up as a
  // mismatch with the size: "a\nb" would leave start at 2 and size at 3.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  ASSERT_EQ(start, text.size()) << "every line ends with a newline";
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[0].starts_with("SorvanNative - "));
  EXPECT_EQ(lines[1], "Usage:");
  EXPECT_EQ(lines[2], "  " + exe + std::string(24, ' ') + "(Launch native desktop UI)");
  EXPECT_EQ(lines[3], "  " + exe + " --list-sources");
  EXPECT_EQ(lines[5], "  " + exe + " --test-audio [--pid <pid>] [--ms 1000]");
  EXPECT_TRUE(lines[6].starts_with("  " + exe + " --push-test --room <room> [--seconds 6] "));
  EXPECT_TRUE(lines[6].ends_with("[--pid 0] [--no-audio]"));
}

}  // namespace
}  // namespace sorvan::app
