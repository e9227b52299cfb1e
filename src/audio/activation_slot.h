#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.h"

namespace sorvan::audio {

// Where an asynchronous activation leaves its outcome for the thread that waits on it. The
// system's completion and the waiter may each let go first, so both hold it by shared
// ownership; a completion after the waiter gave up only writes here.
template <typename Client>
class ActivationSlot {
 public:
  struct Outcome {
    int32_t result = 0;
    std::optional<Client> client;
  };
  enum class Wait { done, timed_out, cancelled };

  // Records the outcome and wakes every waiter. A second completion replaces the first.
  void complete(int32_t result, std::optional<Client> client) {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
      outcome_.result = result;
      outcome_.client = std::move(client);
    }
    woken_.notify_all();
  }

  // Waits until the completion, `deadline` or `cancel` (looked at every `cancel_poll`),
  // whichever comes first. The remaining time is rounded up to whole milliseconds so that a
  // wait never ends just short of the deadline.
  Wait wait_until(base::Instant deadline, const std::atomic<bool>* cancel,
                  std::chrono::milliseconds cancel_poll = std::chrono::milliseconds(20)) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (done_) return Wait::done;
      if (cancel && cancel->load(std::memory_order_relaxed)) return Wait::cancelled;
      const base::Instant now = base::monotonic_now();
      if (now >= deadline) return Wait::timed_out;
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (cancel && remaining > cancel_poll) remaining = cancel_poll;
      woken_.wait_for(lock, remaining);
    }
  }

  // The recorded outcome, moved out; only meaningful after wait_until gave `done`.
  Outcome take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(outcome_, Outcome{});
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  Outcome outcome_;
};

}  // namespace sorvan::audio
