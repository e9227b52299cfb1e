#pragma once

// Three picture buffers between a producer thread and the pipeline thread: the producer fills
// its own buffer and swaps it with the ready one; the consumer swaps the ready one with the one
// it shows. The lock is held only for those swaps, so neither side ever waits for the other's
// copying, and the picture last taken stays untouched until the next take.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "video/capture_backend.h"

namespace sorvan::video {

struct FrameSlot {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  // Sizes the slot for a BGRA picture with rows `width` × 4 bytes apart.
  uint8_t* reshape(uint32_t w, uint32_t h);
  BgraImage image() const { return BgraImage{pixels.data(), width, height, stride, {}}; }
};

class FrameExchange {
 public:
  // Producer side: the slot to fill, then publish it. Only one producer at a time.
  FrameSlot& back() { return slots_[back_]; }
  void publish();

  // Consumer side: the newest published picture since the last take, waiting up to `wait` for
  // one; nullopt when none came or `interrupt` was called.
  std::optional<BgraImage> take(std::chrono::milliseconds wait);
  // The picture the consumer took last (empty before the first take).
  std::optional<BgraImage> shown() const;
  // Ends a waiting take at once.
  void interrupt();
  uint64_t published_count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  FrameSlot slots_[3];
  int back_ = 0;
  int ready_ = 1;
  int front_ = 2;
  bool fresh_ = false;
  bool interrupted_ = false;
  bool shown_any_ = false;
  uint64_t published_ = 0;
};

}  // namespace sorvan::video
