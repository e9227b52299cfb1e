#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "sources/capture_sources.h"
#include "sources/process_name.h"

namespace sorvan::sources {
namespace {

TEST(ProcessNameFrom, FallsBackInOrder) {
  struct Case {
    uint32_t pid;
    std::optional<std::string> exe;
    std::optional<std::string> comm;
    std::string want;
  };
  const std::vector<Case> cases{
      {0, "/usr/bin/bash", "bash\n", ""},
      {42, "/usr/bin/bash", "bash\n", "bash"},
      {42, "/opt/My App/run me", std::nullopt, "run me"},
      {42, "/usr/bin/gone (deleted)", std::nullopt, "gone"},
      {42, "/", std::nullopt, "/"},
      {42, "noslash", std::nullopt, "noslash"},
      {42, "/usr/bin/bad\xff", std::nullopt, "bad\uFFFD"},
      {42, "", "kworker/0:1\n", "kworker/0:1"},
      {42, std::nullopt, "kthreadd\n", "kthreadd"},
      {42, std::nullopt, "\n", "pid-42"},
      {42, std::nullopt, std::nullopt, "pid-42"},
      {4294967295u, std::nullopt, std::nullopt, "pid-4294967295"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_name_from(c.pid, c.exe, c.comm), c.want) << c.exe.value_or("-");
  }
}

TEST(ProcessNameForPid, ReadsProc) {
  EXPECT_EQ(process_name_for_pid(0), "");
  EXPECT_EQ(process_name_for_pid(static_cast<uint32_t>(getpid())), "sources_rules_tests");
  EXPECT_EQ(process_name_for_pid(4294967295u), "pid-4294967295");
}

}  // namespace
}  // namespace sorvan::sources
