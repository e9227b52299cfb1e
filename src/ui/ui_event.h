#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace sorvan::ui {

// A string the page posted.
struct PageMessage {
  std::string text;
};
// Script text to run in the page.
struct RunScript {
  std::string script;
};
// What any thread may post to the UI thread.
using UiEvent = std::variant<PageMessage, RunScript>;

// The window's close button.
struct CloseRequested {};
// Everything the event loop hands to the controller.
using LoopEvent = std::variant<PageMessage, RunScript, CloseRequested>;

enum class LoopStep { wait, exit };

// The event-loop proxy: an unbounded queue that any thread posts to without blocking. The loop
// is woken once per batch; it drains the queue on the UI thread, in posting order.
class UiEventQueue {
 public:
  // `wake` runs on the posting thread whenever the queue turns non-empty; it must be safe to
  // call from any thread and must not call back into the queue.
  explicit UiEventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // False once the loop has ended.
  bool post(UiEvent event) {
    bool was_empty = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      was_empty = events_.empty();
      events_.push_back(std::move(event));
    }
    if (was_empty && wake_) wake_();
    return true;
  }

  std::deque<UiEvent> take_all() {
    std::lock_guard lock(mutex_);
    std::deque<UiEvent> taken;
    taken.swap(events_);
    return taken;
  }

  // The loop has ended: later posts fail and queued events are dropped.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
  }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<UiEvent> events_;
  bool closed_ = false;
};

using EventProxy = std::shared_ptr<UiEventQueue>;

}  // namespace sorvan::ui
