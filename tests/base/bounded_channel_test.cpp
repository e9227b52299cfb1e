#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/bounded_channel.h"

namespace sorvan::base {
namespace {

using namespace std::chrono_literals;

// A hang shows as a failure instead of a stuck test run; this is not a speed check.
template <typename F>
auto run_without_hanging(F&& body) {
  auto future = std::async(std::launch::async, std::forward<F>(body));
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << "channel operation blocked";
    std::abort();  // the worker cannot be joined
  }
  return future.get();
}

std::vector<uint64_t> drain(Receiver<uint64_t>& rx) {
  std::vector<uint64_t> got;
  for (auto r = rx.try_receive(); r.status == ReceiveStatus::item; r = rx.try_receive()) {
    got.push_back(*r.item);
  }
  return got;
}

// With nobody reading, a producer thread fills exactly the capacity; later offers are dropped
// (the newest is lost) and the reader then gets the oldest items in order.
TEST(BoundedChannel, FullKeepsOldestAndDropsNewest) {
  for (const size_t capacity : {size_t{8}, size_t{16}}) {
    auto [tx, rx] = make_bounded_channel<uint64_t>(capacity);
    const auto results = run_without_hanging([&tx = tx] {
      std::vector<SendResult> r;
      for (uint64_t i = 0; i < 100; ++i) r.push_back(tx.try_send(i));
      return r;
    });
    for (size_t i = 0; i < results.size(); ++i) {
      EXPECT_EQ(results[i], i < capacity ? SendResult::sent : SendResult::full) << i;
    }
    std::vector<uint64_t> expected(capacity);
    for (size_t i = 0; i < capacity; ++i) expected[i] = i;
    EXPECT_EQ(drain(rx), expected);
    EXPECT_EQ(tx.try_send(1000), SendResult::sent);
    auto r = rx.try_receive();
    ASSERT_EQ(r.status, ReceiveStatus::item);
    EXPECT_EQ(*r.item, 1000u);
    EXPECT_EQ(rx.try_receive().status, ReceiveStatus::empty);
  }
}

// A producer offering continuously while the reader stalls: after the stall the reader sees
// strictly increasing items, first the oldest ones, and exactly those offers that reported
// "sent" arrive.
TEST(BoundedChannel, OrderKeptAcrossAStall) {
  auto [tx, rx] = make_bounded_channel<uint64_t>(8);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::atomic<uint64_t> full{0};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (uint64_t i = 0; !stop.load(); ++i) {
      const auto r = tx.try_send(i);
      if (r == SendResult::sent) ++sent;
      if (r == SendResult::full) ++full;
      if (r == SendResult::closed) break;
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  std::vector<uint64_t> got;
  for (int round = 0; round < 5; ++round) {
    while (full.load() < 100) std::this_thread::yield();  // a real stall: the channel is full
    const auto batch = drain(rx);
    EXPECT_GE(batch.size(), 8u);
    // The first eight of a batch were queued during the stall: consecutive numbers.
    for (size_t i = 1; i < 8 && i < batch.size(); ++i) EXPECT_EQ(batch[i], batch[i - 1] + 1);
    got.insert(got.end(), batch.begin(), batch.end());
    full = 0;
  }
  stop = true;
  producer.join();
  const auto rest = drain(rx);
  got.insert(got.end(), rest.begin(), rest.end());
  for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << i;
  EXPECT_EQ(got.size(), sent.load());
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::closed);
}

// Dropping the receiving end ends a producer at its next offer, and frees what was queued.
TEST(BoundedChannel, ReceiverDropClosesForProducer) {
  auto [tx, rx] = make_bounded_channel<std::shared_ptr<int>>(8);
  auto token = std::make_shared<int>(7);
  std::atomic<bool> filled{false};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    while (tx.try_send(token) != SendResult::closed) filled = true;
    // Still closed on every later offer.
    EXPECT_EQ(tx.try_send(token), SendResult::closed);
  });
  while (!filled.load()) std::this_thread::yield();
  { auto dropped = std::move(rx); }
  producer.join();
  EXPECT_EQ(token.use_count(), 1);  // the queued copies were released
}

// Dropping the sending end: the reader still receives everything queued, then "closed".
TEST(BoundedChannel, SenderDropClosesAfterQueuedItems) {
  auto [tx, rx] = make_bounded_channel<std::unique_ptr<uint64_t>>(16);
  std::atomic<bool> releasing{false};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (uint64_t i = 0; i < 5; ++i) {
      EXPECT_EQ(tx.try_send(std::make_unique<uint64_t>(i)), SendResult::sent);
    }
    releasing = true;
    tx.close();
  });
  std::vector<uint64_t> got;
  ReceiveStatus status = ReceiveStatus::empty;
  while (status != ReceiveStatus::closed) {
    auto r = rx.try_receive();
    status = r.status;
    if (status == ReceiveStatus::item) got.push_back(**r.item);
    if (status == ReceiveStatus::closed) {
      EXPECT_TRUE(releasing.load());  // never closed while the sender lives
    }
  }
  producer.join();
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(rx.try_receive().status, ReceiveStatus::closed);
}

// Neither end ever waits: offers to a full channel and takes from an empty one return at once,
// also while the other end is busy on another thread.
TEST(BoundedChannel, NeitherEndBlocks) {
  auto [tx, rx] = make_bounded_channel<uint64_t>(1);
  EXPECT_EQ(tx.try_send(1), SendResult::sent);
  run_without_hanging([&tx = tx] {
    for (int i = 0; i < 100000; ++i) EXPECT_EQ(tx.try_send(2), SendResult::full);
  });
  drain(rx);
  run_without_hanging([&rx = rx] {
    for (int i = 0; i < 100000; ++i) EXPECT_EQ(rx.try_receive().status, ReceiveStatus::empty);
  });
  // Both ends hammering at once from two threads.
  std::atomic<uint64_t> received{0};
  std::atomic<bool> done{false};
  uint64_t sent = 0;
  run_without_hanging([&] {
    std::thread reader([&] {
      while (!done.load()) {
        if (rx.try_receive().status == ReceiveStatus::item) ++received;
      }
    });
    for (int i = 0; i < 200000; ++i) sent += tx.try_send(3) == SendResult::sent ? 1 : 0;
    done = true;
    reader.join();
  });
  received += drain(rx).size();
  EXPECT_EQ(received.load(), sent);
}

// Move-assigning over a live end closes the channel it held.
TEST(BoundedChannel, MoveAssignClosesThePreviousChannel) {
  auto [tx1, rx1] = make_bounded_channel<int>(2);
  auto [tx2, rx2] = make_bounded_channel<int>(2);
  EXPECT_EQ(tx1.try_send(1), SendResult::sent);
  tx1 = std::move(tx2);
  auto r = rx1.try_receive();
  ASSERT_EQ(r.status, ReceiveStatus::item);
  EXPECT_EQ(rx1.try_receive().status, ReceiveStatus::closed);
  EXPECT_EQ(tx1.try_send(5), SendResult::sent);
  EXPECT_EQ(*rx2.try_receive().item, 5);
  rx2 = std::move(rx1);
  EXPECT_EQ(tx1.try_send(6), SendResult::closed);
}

}  // namespace
}  // namespace sorvan::base
