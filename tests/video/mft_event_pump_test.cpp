/*
 * Replays scripted event sequences to the pump and the drain, then checks why they stopped, how
 * many outputs they collected and which reads were allowed to block. Each test passes a queue
 * object as the event source, next to an output callback whose return value reports success or
 * failure. The pump runs through one table of cases. The drain tests add a clock and a sleep
 * callback that share one time point, so a timeout of seconds passes without real waiting.
 */
#include "video/mft_event_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace sorvan::video {
namespace {

constexpr uint32_t kNeedInput = 601;
constexpr uint32_t kHaveOutput = 602;
constexpr uint32_t kDrainComplete = 603;
constexpr uint32_t kFail = 0x80004005;

// Event queues as asynchronous encoders answered, one answer per GetEvent; past the end the
// queue is empty. Records whether each call was allowed to block.
struct RecordedQueue {
  std::vector<MftEventAnswer> answers;
  std::vector<bool> blocked;
  size_t next = 0;
  // The tests look at `blocked` and `next` after the call, so the pump and the drain have to work
  // on this very object, not on a copy. Running past the end leaves `next` alone, whereas a
  // kNoEventsAvailable written into `answers` advances it like any other answer.
  MftEventAnswer operator()(bool block) {
    blocked.push_back(block);
    if (next >= answers.size()) return {kNoEventsAvailable, 0};
    return answers[next++];
  }
};

MftEventAnswer event(uint32_t type) {
  return {0, type};
}

// `blocked` has one entry per read, so it also fixes how many reads happen, including the last one
// that finds the queue empty.
struct Case {
  const char* what;
  bool wait;
  uint64_t credits_before;
  std::vector<MftEventAnswer> answers;
  bool output_fails;
  PumpEnd end;
  uint64_t credits_after;
  int outputs;
  std::vector<bool> blocked;
};

TEST(MftEventPump, RecordedQueues) {
  // A read may block only while `wait` is set and no credit is held. In the second case three
  // reads block (output, output, input); the input event takes the credits from 0 to 1, so the
  // next output and the final empty answer are read with false.
  const Case cases[] = {
      {"waits for input, then reads what is left without blocking",
       true,
       0,
       {event(kNeedInput)},
       false,
       PumpEnd::queue_empty,
       1,
       0,
       {true, false}},
      {"outputs while waiting keep it blocking until a credit comes",
       true,
       0,
       {event(kHaveOutput), event(kHaveOutput), event(kNeedInput), event(kHaveOutput)},
       false,
       PumpEnd::queue_empty,
       1,
       3,
       {true, true, true, false, false}},
      {"a credit in hand: nothing blocks",
       true,
       2,
       {event(kNeedInput), event(kHaveOutput)},
       false,
       PumpEnd::queue_empty,
       3,
       1,
       {false, false, false}},
      {"after input it never blocks",
       false,
       0,
       {event(kHaveOutput), event(kNeedInput), event(kNeedInput)},
       false,
       PumpEnd::queue_empty,
       2,
       1,
       {false, false, false, false}},
      {"other events are passed over",
       false,
       0,
       {event(0), event(600), event(604), event(607)},
       false,
       PumpEnd::queue_empty,
       0,
       0,
       {false, false, false, false, false}},
      {"drain complete ends the pump",
       false,
       0,
       {event(kHaveOutput), event(kDrainComplete), event(kHaveOutput)},
       false,
       PumpEnd::drain_complete,
       0,
       1,
       {false, false}},
      {"a queue failure ends it",
       true,
       0,
       {event(kNeedInput), {kFail, 0}, event(kHaveOutput)},
       false,
       PumpEnd::failed,
       1,
       0,
       {true, false}},
      {"a failed output ends it",
       false,
       0,
       {event(kHaveOutput), event(kNeedInput)},
       true,
       PumpEnd::failed,
       0,
       1,
       {false}},
  };
  for (const Case& c : cases) {
    RecordedQueue queue{c.answers, {}, 0};
    uint64_t credits = c.credits_before;
    int outputs = 0;
    const PumpEnd end = pump_mft_events(c.wait, credits, queue, [&] {
      // Counted before the result is returned, so an output that fails still shows up as 1.
      ++outputs;
      return !c.output_fails;
    });
    EXPECT_EQ(end, c.end) << c.what;
    EXPECT_EQ(credits, c.credits_after) << c.what;
    EXPECT_EQ(outputs, c.outputs) << c.what;
    EXPECT_EQ(queue.blocked, c.blocked) << c.what;
  }
}

// Time moves only when the drain sleeps.
struct SteppedClock {
  // A pointer, so that a copy of the clock still sees the time the sleep callback advances.
  std::chrono::steady_clock::time_point* now_at;
  std::chrono::steady_clock::time_point now() const { return *now_at; }
};

TEST(MftEventDrain, CollectsUntilCompleteWithoutCountingInput) {
  std::chrono::steady_clock::time_point t{};
  RecordedQueue queue{{event(kHaveOutput),
                       event(kNeedInput),
                       {kNoEventsAvailable, 0},
                       event(kHaveOutput),
                       event(kDrainComplete),
                       event(kHaveOutput)},
                      {},
                      0};
  int outputs = 0, sleeps = 0;
  EXPECT_TRUE(drain_mft_events(
      SteppedClock{&t}, std::chrono::milliseconds(3000), queue, [&] { return ++outputs > 0; },
      [&] {
        ++sleeps;
        t += std::chrono::milliseconds(1);
      }));
  EXPECT_EQ(outputs, 2);
  EXPECT_EQ(sleeps, 1);
  // Five answers are consumed: output, input, the empty answer that causes the one sleep, output,
  // completion.
  EXPECT_EQ(queue.next, 5u);  // the output after completion is not read
  for (bool b : queue.blocked) EXPECT_FALSE(b);
}

TEST(MftEventDrain, GivesUpAfterTheTimeoutWhenCompletionNeverComes) {
  std::chrono::steady_clock::time_point t{};
  RecordedQueue queue{{event(kHaveOutput)}, {}, 0};
  int outputs = 0, sleeps = 0;
  // Running out of time still returns true; only a failed output makes the drain return false.
  EXPECT_TRUE(drain_mft_events(
      SteppedClock{&t}, std::chrono::milliseconds(3000), queue, [&] { return ++outputs > 0; },
      [&] {
        ++sleeps;
        t += std::chrono::milliseconds(1);
      }));
  EXPECT_EQ(outputs, 1);
  // At 1 ms a sleep the clock reaches the limit after exactly 3000 sleeps, and a drain that tested
  // for "later than" instead of "at" the limit would sleep once more.
  EXPECT_EQ(sleeps, 3000);
}

TEST(MftEventDrain, QueueFailureStopsAndOutputFailureFails) {
  std::chrono::steady_clock::time_point t{};
  // The output behind the failure is bait: a drain that kept reading would count it.
  RecordedQueue failing{{{kFail, 0}, event(kHaveOutput)}, {}, 0};
  int outputs = 0;
  EXPECT_TRUE(drain_mft_events(
      SteppedClock{&t}, std::chrono::milliseconds(3000), failing, [&] { return ++outputs > 0; },
      [] {}));
  EXPECT_EQ(outputs, 0);
  RecordedQueue output{{event(kHaveOutput), event(kDrainComplete)}, {}, 0};
  EXPECT_FALSE(drain_mft_events(
      SteppedClock{&t}, std::chrono::milliseconds(3000), output, [] { return false; }, [] {}));
  // Only the output event was read; the completion behind it stays in the queue.
  EXPECT_EQ(output.next, 1u);
}

}  // namespace
}  // namespace sorvan::video
