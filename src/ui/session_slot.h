#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace sorvan::ui {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The stop flag of the most recently started session, shared by the UI thread and every
// session worker. Each access takes or stores one reference and nothing else.
class CurrentSessionSlot {
 public:
  // Takes the flag out (the slot is left empty), sets it and says whether there was one.
  bool stop_current() {
    StopFlag flag = take();
    if (!flag) return false;
    flag->store(true);
    return true;
  }

  StopFlag take() {
    std::lock_guard lock(mutex_);
    return std::exchange(flag_, nullptr);
  }

  void store(StopFlag flag) {
    std::lock_guard lock(mutex_);
    flag_ = std::move(flag);
  }

  // A worker whose session has ended empties the slot only if it still holds that session's
  // flag: a newer session's flag stays, so the newer session can still be stopped.
  bool release(const StopFlag& own) {
    std::lock_guard lock(mutex_);
    if (flag_ != own) return false;
    flag_ = nullptr;
    return true;
  }

  bool holds(const StopFlag& flag) const {
    std::lock_guard lock(mutex_);
    return flag_ == flag;
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return flag_ == nullptr;
  }

 private:
  mutable std::mutex mutex_;
  StopFlag flag_;
};

}  // namespace sorvan::ui
