/*
 * Exercises the decisions behind desktop capture without a screen or a graphics device. Result
 * codes, clock readings, sizes and errors are passed in as plain values, and the backends and the
 * frame queue are replaced by lambdas that record how they are called. The tests can therefore
 * check the order of calls as well as the results: which backend is tried first, when a warning is
 * written and which frames are closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "video/desktop_capture_rules.h"

namespace sorvan::video {
namespace {

// Only a lost access and a timeout have steps of their own; the other error codes in the table, a
// removed device included, end as failed.
TEST(DuplicationStep, AcquisitionResults) {
  struct Case {
    uint32_t hresult;
    DuplicationStep want;
  };
  const Case cases[] = {
      {0x00000000, DuplicationStep::picture},
      {0x887A0026, DuplicationStep::access_lost},  // DXGI_ERROR_ACCESS_LOST
      {0x887A0027, DuplicationStep::nothing_new},  // DXGI_ERROR_WAIT_TIMEOUT
      {0x887A0001, DuplicationStep::failed},       // DXGI_ERROR_INVALID_CALL
      {0x80070005, DuplicationStep::failed},       // E_ACCESSDENIED
      {0x887A0005, DuplicationStep::failed},       // DXGI_ERROR_DEVICE_REMOVED
  };
  for (const Case& c : cases) {
    // Printed in hexadecimal, so a failure shows the code as it is written in the table.
    EXPECT_EQ(duplication_step(c.hresult), c.want) << std::hex << c.hresult;
  }
}

TEST(DuplicationRetry, AtMostEvery250Milliseconds) {
  const base::Instant t0 = base::monotonic_now();
  using std::chrono::milliseconds;
  // With no earlier attempt, one is due at once.
  EXPECT_TRUE(duplication_retry_due(std::nullopt, t0));
  EXPECT_FALSE(duplication_retry_due(t0, t0));
  EXPECT_FALSE(duplication_retry_due(t0, t0 + milliseconds(249)));
  // The limit itself counts: 249 ms is too early, 250 ms is enough.
  EXPECT_TRUE(duplication_retry_due(t0, t0 + milliseconds(250)));
  EXPECT_TRUE(duplication_retry_due(t0, t0 + milliseconds(1000)));
  // Polled every millisecond for one second: four attempts at the most.
  std::optional<base::Instant> last;
  int attempts = 0;
  // Time is simulated, so the test neither sleeps nor depends on the machine's speed. Attempts
  // fall at 0, 250, 500 and 750 ms; the next would be at 1000, just outside the loop.
  for (int ms = 0; ms < 1000; ++ms) {
    const base::Instant now = t0 + milliseconds(ms);
    if (duplication_retry_due(last, now)) {
      ++attempts;
      // Moved only when an attempt is made. If each poll moved it, the gap would stay at 1 ms and
      // no second attempt would come due.
      last = now;
    }
  }
  EXPECT_EQ(attempts, 4);
}

TEST(CaptureSizes, ZeroAndTinyExtents) {
  EXPECT_EQ(at_least_one(0), 1u);
  EXPECT_EQ(at_least_one(1920), 1920u);
  // A negative extent has to become 1; converted straight to unsigned, -5 would be a size of over
  // four billion.
  EXPECT_EQ(item_extent(-5), 1u);
  EXPECT_EQ(item_extent(0), 1u);
  EXPECT_EQ(item_extent(1), 1u);
  EXPECT_EQ(item_extent(2), 2u);
  EXPECT_EQ(item_extent(1080), 1080u);
}

TEST(DuplicationFallback, WarningLine) {
  // The expected line shows the message first, then the kind and the code as eight hexadecimal
  // digits in brackets.
  const base::PlatformError e{"HRESULT", 0x80004001, "DuplicateOutput failed: Not implemented"};
  EXPECT_EQ(duplication_fallback_line(e),
            "[sorvan-native] DXGI DuplicateOutput failed (DuplicateOutput failed: Not implemented "
            "(HRESULT 0x80004001)), falling back to WGC");
}

// The monitor backends in order: which are tried, which one is taken, and when the one warning
// line is written.
TEST(MonitorCaptureOrder, Table) {
  using Result = std::expected<std::string, base::PlatformError>;
  // The two errors have different codes, so the returned error shows which backend it came from.
  const base::PlatformError dup_error{"HRESULT", 0x80004001, "DuplicateOutput failed"};
  const base::PlatformError wgc_error{"HRESULT", 0x80040154, "Class not registered"};
  struct Case {
    const char* what;
    bool has_output;
    bool duplication_works;
    bool wgc_works;
    std::vector<std::string> tried;
    int warnings;
    std::string taken;  // empty: the result is WGC's error
  };
  // In the rows without an output duplication is marked as working, yet it must not even be tried.
  // When both fail, the warning still reports the duplication error while the caller receives the
  // one from WGC.
  const Case cases[] = {
      {"duplication works", true, true, true, {"DXGI"}, 0, "DXGI"},
      {"duplication fails", true, false, true, {"DXGI", "WGC"}, 1, "WGC"},
      {"no output: WGC without a warning", false, true, true, {"WGC"}, 0, "WGC"},
      {"both fail", true, false, false, {"DXGI", "WGC"}, 1, ""},
      {"no output and WGC fails", false, true, false, {"WGC"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tried;
    std::vector<std::string> lines;
    const Result r = open_monitor_in_order(
        c.has_output,
        [&]() -> Result {
          // Recorded before the outcome is decided, so a failed attempt appears in the list too.
          tried.push_back("DXGI");
          if (c.duplication_works) return "DXGI";
          return std::unexpected(dup_error);
        },
        [&]() -> Result {
          tried.push_back("WGC");
          if (c.wgc_works) return "WGC";
          return std::unexpected(wgc_error);
        },
        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(tried, c.tried) << c.what;
    // Stops the test on a wrong count, so lines[0] below is read only when it exists.
    ASSERT_EQ(static_cast<int>(lines.size()), c.warnings) << c.what;
    if (c.warnings == 1) {
      EXPECT_EQ(lines[0], duplication_fallback_line(dup_error)) << c.what;
    }
    if (c.taken.empty()) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().code, wgc_error.code) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(*r, c.taken) << c.what;
    }
  }
}

// Frames queued between two polls: all but the newest are closed, uncopied, in arrival order.
TEST(NewestFrame, OlderFramesAreClosed) {
  struct Case {
    int queued;
    std::optional<int> taken;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {0, std::nullopt, {}},
      {1, 1, {}},
      {3, 3, {1, 2}},
  };
  for (const Case& c : cases) {
    // Stands in for the frame queue: it hands out 1, 2 and so on up to queued, then nothing. With
    // three queued, frames 1 and 2 are closed and 3 is returned open.
    int next = 0;
    std::vector<int> closed;
    const std::optional<int> taken = take_newest_frame(
        [&]() -> std::optional<int> {
          if (next == c.queued) return std::nullopt;
          return ++next;
        },
        [&](int frame) { closed.push_back(frame); });
    EXPECT_EQ(taken, c.taken) << c.queued;
    EXPECT_EQ(closed, c.closed) << c.queued;
    // Reaching the full count shows that the queue was emptied and did not stop at the first
    // frame.
    EXPECT_EQ(next, c.queued) << "every queued frame was taken";
  }
}

}  // namespace
}  // namespace sorvan::video
