#include "video/frame_exchange.h"

#include <utility>

namespace sorvan::video {

uint8_t* FrameSlot::reshape(uint32_t w, uint32_t h) {
  width = w;
  height = h;
  stride = size_t{w} * 4;
  pixels.resize(stride * h);
  return pixels.data();
}

void FrameExchange::publish() {
  {
    std::lock_guard lock(mutex_);
    std::swap(back_, ready_);
    fresh_ = true;
    ++published_;
  }
  changed_.notify_one();
}

std::optional<BgraImage> FrameExchange::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (!fresh_ && wait.count() > 0) {
    changed_.wait_for(lock, wait, [this] { return fresh_ || interrupted_; });
  }
  interrupted_ = false;
  if (!fresh_) return std::nullopt;
  std::swap(front_, ready_);
  fresh_ = false;
  shown_any_ = true;
  return slots_[front_].image();
}

std::optional<BgraImage> FrameExchange::shown() const {
  std::lock_guard lock(mutex_);
  if (!shown_any_) return std::nullopt;
  return slots_[front_].image();
}

void FrameExchange::interrupt() {
  {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
  }
  changed_.notify_one();
}

uint64_t FrameExchange::published_count() const {
  std::lock_guard lock(mutex_);
  return published_;
}

}  // namespace sorvan::video
