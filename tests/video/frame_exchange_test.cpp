#include "video/frame_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace sorvan::video {
namespace {

using namespace std::chrono_literals;

void fill(FrameSlot& slot, uint32_t w, uint32_t h, uint8_t value) {
  std::memset(slot.reshape(w, h), value, size_t{w} * 4 * h);
}

TEST(FrameExchange, NothingBeforeTheFirstPublish) {
  FrameExchange exchange;
  EXPECT_FALSE(exchange.take(0ms));
  EXPECT_FALSE(exchange.take(20ms));
  EXPECT_FALSE(exchange.shown());
}

TEST(FrameExchange, TakeGivesTheNewestAndThenNothingNew) {
  FrameExchange exchange;
  fill(exchange.back(), 4, 2, 1);
  exchange.publish();
  fill(exchange.back(), 8, 3, 2);
  exchange.publish();
  const auto image = exchange.take(0ms);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8u);
  EXPECT_EQ(image->height, 3u);
  EXPECT_EQ(image->stride, 32u);
  EXPECT_EQ(image->pixels[0], 2);
  EXPECT_FALSE(exchange.take(0ms));
  // What was taken stays as it was while the producer fills the other buffers.
  fill(exchange.back(), 8, 3, 3);
  exchange.publish();
  fill(exchange.back(), 8, 3, 4);
  EXPECT_EQ(image->pixels[0], 2);
  ASSERT_TRUE(exchange.shown());
  EXPECT_EQ(exchange.shown()->pixels, image->pixels);
  EXPECT_EQ(exchange.published_count(), 3u);
}

TEST(FrameExchange, InterruptEndsAWaitingTake) {
  FrameExchange exchange;
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    exchange.interrupt();
  });
  // Without the interrupt this would wait ten seconds; a hang shows as the test's time-out.
  EXPECT_FALSE(exchange.take(10min));
  waker.join();
}

// A producer thread publishing as fast as it can: every picture taken is whole (one counter value
// in every pixel) and newer than the one taken before.
TEST(FrameExchange, PicturesFromAnotherThreadAreNeverTornOrOutOfOrder) {
  FrameExchange exchange;
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (uint32_t value = 1; !stop.load(); ++value) {
      FrameSlot& slot = exchange.back();
      auto* pixels = reinterpret_cast<uint32_t*>(slot.reshape(64, 64));
      for (size_t i = 0; i < 64 * 64; ++i) pixels[i] = value;
      exchange.publish();
    }
  });
  int taken = 0;
  uint32_t last = 0;
  bool whole = true;
  bool ordered = true;
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until && whole && ordered) {
    const auto image = exchange.take(5ms);
    if (!image) continue;
    uint32_t first = 0;
    std::memcpy(&first, image->pixels, 4);
    for (size_t i = 0; i < size_t{image->width} * image->height && whole; ++i) {
      uint32_t v = 0;
      std::memcpy(&v, image->pixels + i * 4, 4);
      whole = v == first;
    }
    ordered = first > last;
    last = first;
    ++taken;
  }
  stop.store(true);
  producer.join();
  EXPECT_TRUE(whole) << "a torn picture";
  EXPECT_TRUE(ordered) << "an older picture after a newer one";
  EXPECT_GT(taken, 10);
}

}  // namespace
}  // namespace sorvan::video
