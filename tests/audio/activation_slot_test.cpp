#include "audio/activation_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace sorvan::audio {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Client = std::shared_ptr<int>;
using Slot = ActivationSlot<Client>;

constexpr int32_t kFileNotFound = static_cast<int32_t>(0x80070002);

base::Instant far_deadline() {
  return base::monotonic_now() + seconds(60);
}

TEST(ActivationSlot, CompletionOnAnotherThreadWakesTheWaiter) {
  auto slot = std::make_shared<Slot>();
  std::thread system([slot] {
    std::this_thread::sleep_for(milliseconds(30));
    slot->complete(0, std::make_shared<int>(7));
  });
  EXPECT_EQ(slot->wait_until(far_deadline(), nullptr), Slot::Wait::done);
  system.join();
  Slot::Outcome outcome = slot->take();
  EXPECT_EQ(outcome.result, 0);
  ASSERT_TRUE(outcome.client.has_value());
  EXPECT_EQ(**outcome.client, 7);
}

struct OutcomeCase {
  const char* name;
  int32_t result;
  bool with_client;
};

class ActivationSlotOutcomes : public ::testing::TestWithParam<OutcomeCase> {};

// A completion that came before the wait is found at once, with what it reported.
TEST_P(ActivationSlotOutcomes, RecordedOutcomeIsKeptAsReported) {
  const OutcomeCase c = GetParam();
  Slot slot;
  slot.complete(c.result,
                c.with_client ? std::optional<Client>(std::make_shared<int>(1)) : std::nullopt);
  EXPECT_EQ(slot.wait_until(base::monotonic_now(), nullptr), Slot::Wait::done);
  const Slot::Outcome outcome = slot.take();
  EXPECT_EQ(outcome.result, c.result);
  EXPECT_EQ(outcome.client.has_value(), c.with_client);
}

INSTANTIATE_TEST_SUITE_P(Cases, ActivationSlotOutcomes,
                         ::testing::Values(OutcomeCase{"Client", 0, true},
                                           OutcomeCase{"SuccessWithoutClient", 0, false},
                                           OutcomeCase{"Failure", kFileNotFound, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ActivationSlot, LateCompletionAfterTimeoutOnlyWritesTheSlot) {
  auto slot = std::make_shared<Slot>();
  EXPECT_EQ(slot->wait_until(base::monotonic_now() + milliseconds(5), nullptr),
            Slot::Wait::timed_out);
  // The waiter has gone; the system's side still holds the slot and completes into it.
  std::weak_ptr<Slot> waiter_view = slot;
  auto client = std::make_shared<int>(3);
  std::weak_ptr<int> client_view = client;
  std::thread system([held = std::move(slot), c = std::move(client)]() mutable {
    held->complete(0, std::move(c));
  });
  system.join();
  // The last owner let go: the slot and the client it still held are freed.
  EXPECT_TRUE(waiter_view.expired());
  EXPECT_TRUE(client_view.expired());
}

TEST(ActivationSlot, ASecondCompletionReplacesAndReleasesTheFirstClient) {
  Slot slot;
  auto first = std::make_shared<int>(1);
  std::weak_ptr<int> first_view = first;
  slot.complete(0, std::move(first));
  slot.complete(kFileNotFound, std::nullopt);
  EXPECT_TRUE(first_view.expired());
  EXPECT_EQ(slot.wait_until(base::monotonic_now(), nullptr), Slot::Wait::done);
  EXPECT_EQ(slot.take().result, kFileNotFound);
}

TEST(ActivationSlot, CancelEndsTheWaitBeforeTheDeadline) {
  Slot slot;
  std::atomic<bool> cancel{true};
  EXPECT_EQ(slot.wait_until(far_deadline(), &cancel), Slot::Wait::cancelled);

  cancel = false;
  std::thread stopper([&cancel] {
    std::this_thread::sleep_for(milliseconds(30));
    cancel = true;
  });
  EXPECT_EQ(slot.wait_until(far_deadline(), &cancel, milliseconds(5)), Slot::Wait::cancelled);
  stopper.join();
}

TEST(ActivationSlot, DoneWinsOverCancelAndDeadline) {
  Slot slot;
  slot.complete(0, std::make_shared<int>(2));
  std::atomic<bool> cancel{true};
  EXPECT_EQ(slot.wait_until(base::monotonic_now() - seconds(1), &cancel), Slot::Wait::done);
}

}  // namespace
}  // namespace sorvan::audio
