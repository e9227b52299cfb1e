#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace sorvan::base {

enum class SendResult { sent, full, closed };

namespace detail {
template <typename T>
struct ChannelState {
  explicit ChannelState(size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  const size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// Sending end of a bounded channel. Dropping it closes the channel for the receiver
// once the items already queued have been taken.
template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Never blocks. A full channel drops the offered item (the newest is lost).
  SendResult try_send(T item) {
    if (!state_) return SendResult::closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return SendResult::closed;
    if (state_->items.size() >= state_->capacity) return SendResult::full;
    state_->items.push_back(std::move(item));
    return SendResult::sent;
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class ReceiveStatus { item, empty, closed };

template <typename T>
struct Received {
  ReceiveStatus status = ReceiveStatus::empty;
  std::optional<T> item;
};

// Receiving end. Dropping it makes every later offer report "closed".
template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Never blocks: an item, "empty", or "closed" once the sender is gone and nothing is left.
  Received<T> try_receive() {
    if (!state_) return {ReceiveStatus::closed, std::nullopt};
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      Received<T> r{ReceiveStatus::item, std::move(state_->items.front())};
      state_->items.pop_front();
      return r;
    }
    return {state_->sender_alive ? ReceiveStatus::empty : ReceiveStatus::closed, std::nullopt};
  }

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->items.clear();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sorvan::base
