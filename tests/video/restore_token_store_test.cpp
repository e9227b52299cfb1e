/*
 * Checks where screen-capture restore tokens are stored, how their files are named, which tokens
 * are acceptable, and that saving and loading agree. The directory, name and token rules are
 * tested on plain strings. The fixture then gives the file tests a directory of their own, where a
 * missing or damaged file loads as no token.
 */
#include "video/restore_token_store_portal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace sorvan::video {
namespace {

namespace fs = std::filesystem;

TEST(RestoreTokenStore, DirectoryFromTheBaseDirectoryRules) {
  EXPECT_EQ(restore_token_dir("/state", "/home/u"), fs::path("/state/sorvan-native"));
  EXPECT_EQ(restore_token_dir(nullptr, "/home/u"), fs::path("/home/u/.local/state/sorvan-native"));
  // An empty or relative state directory counts as unset and falls back to the home directory; a
  // home that is relative too leaves no directory at all.
  EXPECT_EQ(restore_token_dir("", "/home/u"), fs::path("/home/u/.local/state/sorvan-native"));
  EXPECT_EQ(restore_token_dir("relative", "/home/u"),
            fs::path("/home/u/.local/state/sorvan-native"));
  EXPECT_EQ(restore_token_dir(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(restore_token_dir("relative", "also-relative"), std::nullopt);
}

TEST(RestoreTokenStore, FileNamesCannotLeaveTheDirectory) {
  const std::pair<std::string, std::string> cases[] = {
      {"HEADLESS-1", "screencast-monitor-HEADLESS-1.token"},
      {"DP-2.1", "screencast-monitor-DP-2.1.token"},
      {"../../etc/passwd", "screencast-monitor-_._.._etc_passwd.token"},
      {"..", "screencast-monitor-_..token"},
      {"a b/c\n", "screencast-monitor-a_b_c_.token"},
      {"", "screencast-monitor.token"},
  };
  for (const auto& [source, expected] : cases) {
    EXPECT_EQ(restore_token_file_name("monitor", source), expected) << source;
    // filename() equals the whole string just when it holds no path separator.
    EXPECT_EQ(fs::path(restore_token_file_name("monitor", source)).filename().string(), expected);
  }
}

TEST(RestoreTokenStore, TokenShape) {
  EXPECT_TRUE(valid_restore_token("38bab283-1fe8-46ac-8375-8513c997abd3"));
  EXPECT_TRUE(valid_restore_token(std::string(512, 'a')));
  EXPECT_FALSE(valid_restore_token(""));
  EXPECT_FALSE(valid_restore_token(std::string(513, 'a')));
  EXPECT_FALSE(valid_restore_token("two words"));
  EXPECT_FALSE(valid_restore_token("line\nbreak"));
  // The length is given because a plain C string would end at the NUL and pass as "nul".
  EXPECT_FALSE(valid_restore_token(std::string("nul\0in", 6)));
  EXPECT_FALSE(valid_restore_token("\xc3\xa9t\xc3\xa9"));
}

class RestoreTokenFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart. The directory is removed but
    // not created, so saving has to create it.
    dir_ = fs::temp_directory_path() / ("sorvan-token-test-" + std::to_string(getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RestoreTokenFiles, SavedTokenLoadsBackInAPrivateDirectory) {
  const fs::path file = dir_ / "state" / "screencast-monitor-X.token";
  EXPECT_EQ(load_restore_token(file), std::nullopt);
  ASSERT_TRUE(save_restore_token(file, "token-1"));
  EXPECT_EQ(load_restore_token(file), "token-1");
  ASSERT_TRUE(save_restore_token(file, "token-2"));
  EXPECT_EQ(load_restore_token(file), "token-2");
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  // A refused save must leave the token already stored untouched.
  EXPECT_FALSE(save_restore_token(file, "not a token"));
  EXPECT_EQ(load_restore_token(file), "token-2");
}

TEST_F(RestoreTokenFiles, DamagedFilesGiveNoToken) {
  fs::create_directories(dir_);
  // A trailing newline is tolerated, but the text before it must still pass the token rules, which
  // 4000 characters exceed.
  const std::pair<std::string, bool> contents[] = {
      {"good\n", true},
      {"good", true},
      {"", false},
      {"\n", false},
      {"two words\n", false},
      {std::string(4000, 'x'), false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [text, usable] : contents) {
    const fs::path file = dir_ / "t.token";
    // The temporary stream closes at the end of the statement, so the text is on file before it is
    // loaded.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(load_restore_token(file).has_value(), usable) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace sorvan::video
