#include "audio/process_tree.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

namespace sorvan::audio {
namespace {

struct StatCase {
  std::string text;
  std::optional<uint32_t> parent;
};

TEST(ParseStatParentPid, ReadsTheFieldAfterTheCommandName) {
  const StatCase cases[] = {
      {"1234 (bash) S 1 1234 1234 34816 0 4194560\n", 1},
      {"77 (we) ird) (name) R 42 77 77 0", 42},  // ")" and blanks inside the name
      {"5 () Z 0 0", 0},
      {"9 (x) S 4294967295 1", 4294967295u},
      {"", std::nullopt},
      {"no parenthesis at all", std::nullopt},
      {"1 (x)", std::nullopt},
      {"1 (x) S", std::nullopt},
      {"1 (x) S ", std::nullopt},
      {"1 (x) S abc 1", std::nullopt},
      {"1 (x) S -5 1", std::nullopt},
      {"1 (x) S 12x 1", std::nullopt},
      {"1 (x) S 99999999999 1", std::nullopt},  // beyond 32 bits
      {"1 (x)S 5 1", std::nullopt},
  };
  for (const StatCase& c : cases) EXPECT_EQ(parse_stat_parent_pid(c.text), c.parent) << c.text;
}

// Whatever a process calls itself (spaces, parentheses, bytes that are not UTF-8), the parent id
// after the last ')' is the one read; a text without the fields after it reads as none.
TEST(ParseStatParentPid, ReadsTheParentWhateverTheCommandName) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string comm(rng() % 16, '\0');
    for (char& ch : comm) ch = "0123456789 ()SRZ\n\xff"[rng() % 19];
    const uint32_t parent = static_cast<uint32_t>(rng());
    const std::string head = fmt::format("{} ({}) {} ", rng() % 100000, comm, "RSDZT"[rng() % 5]);
    const std::string text = head + fmt::format("{} 1 1 0 -1", parent);
    EXPECT_EQ(parse_stat_parent_pid(text), std::optional<uint32_t>(parent)) << text;
    // Cut anywhere before the parent id's first digit: no parent (unless the name itself holds
    // a ')' and what follows it, which a whole text never ends on).
    if (comm.find(')') != std::string::npos) continue;
    EXPECT_EQ(parse_stat_parent_pid(std::string_view(text).substr(0, rng() % head.size())),
              std::nullopt)
        << text;
  }
}

TEST(IsInProcessTree, WalksParentsUpToTheRoot) {
  // 1 ← 100 ← 200 ← 300;  1 ← 400;  500 → 501 → 500 (a cycle)
  const std::map<uint32_t, uint32_t> parents{{100, 1}, {200, 100}, {300, 200},
                                             {400, 1}, {500, 501}, {501, 500}};
  const ParentLookup lookup = [&](uint32_t pid) -> std::optional<uint32_t> {
    const auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_TRUE(is_in_process_tree(100, 100, lookup));
  EXPECT_TRUE(is_in_process_tree(100, 200, lookup));
  EXPECT_TRUE(is_in_process_tree(100, 300, lookup));
  EXPECT_FALSE(is_in_process_tree(200, 100, lookup));  // a parent is not in its child's tree
  EXPECT_FALSE(is_in_process_tree(100, 400, lookup));
  EXPECT_FALSE(is_in_process_tree(100, 999, lookup));  // unknown process
  EXPECT_FALSE(is_in_process_tree(100, 500, lookup));  // the cycle ends
  EXPECT_FALSE(is_in_process_tree(0, 0, lookup));      // 0 is never a tree
}

TEST(ProcFs, ReadsThisProcessesParent) {
  EXPECT_EQ(read_parent_pid(static_cast<uint32_t>(getpid())), static_cast<uint32_t>(getppid()));
  EXPECT_TRUE(process_exists(static_cast<uint32_t>(getpid())));
  EXPECT_FALSE(process_exists(4294967295u));
  EXPECT_FALSE(process_exists(0));
  EXPECT_TRUE(is_in_process_tree(static_cast<uint32_t>(getppid()), static_cast<uint32_t>(getpid()),
                                 read_parent_pid));
}

}  // namespace
}  // namespace sorvan::audio
