#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "rtc/cc/pacing_budget.h"

namespace sorvan::rtc::cc {

// Audio goes first (it is small and late audio is heard), then retransmissions (a receiver is
// waiting for them), then video.
enum class PacketClass : uint8_t { audio = 0, retransmission = 1, video = 2 };

struct PacerConfig {
  double pacing_factor = 2.5;  // media leaves at this multiple of the target rate
  base::Clock::duration burst = std::chrono::milliseconds(5);
  // Video (and retransmissions) older than this is dropped instead of sent ever later: the
  // receiver asks for a key frame when it must.
  base::Clock::duration max_queue_time = std::chrono::milliseconds(2000);
  size_t max_queued_packets = 8192;
};

// Smooths media onto the wire at a multiple of the target rate. Holds whatever the caller sends
// (`Item`); the caller polls at next_send_time().
template <class Item>
class Pacer {
 public:
  explicit Pacer(double target_bps, PacerConfig config = {})
      : config_(config), budget_(config.burst) {
    set_target_bitrate(target_bps);
  }

  // `ceiling`, when given, caps the multiple (never below the target itself); `floor` is a rate
  // the pacer never goes below.
  void set_target_bitrate(double bps, std::optional<double> ceiling = std::nullopt,
                          double floor = 0) {
    double rate = bps * config_.pacing_factor;
    if (ceiling) rate = std::max(bps, std::min(rate, *ceiling));
    budget_.set_rate(std::max(rate, floor));
  }
  double pacing_rate() const { return budget_.rate(); }

  void enqueue(PacketClass kind, size_t bytes, Item item, base::Instant now) {
    queues_[static_cast<size_t>(kind)].push_back(Entry{std::move(item), bytes, now});
    queued_bytes_ += bytes;
    while (queued() > config_.max_queued_packets && drop_oldest()) {
    }
  }

  // The next item that may leave at `now`, or nothing (empty, or the budget is spent).
  std::optional<Item> poll(base::Instant now) {
    budget_.advance(now);
    drop_expired(now);
    auto& audio = queues_[static_cast<size_t>(PacketClass::audio)];
    if (!audio.empty()) return take(audio);  // never held back; it still uses up budget
    if (!budget_.can_send()) return std::nullopt;
    for (size_t kind = 1; kind < queues_.size(); ++kind) {
      if (!queues_[kind].empty()) return take(queues_[kind]);
    }
    return std::nullopt;
  }

  // When poll() will next have something; nothing when empty.
  std::optional<base::Instant> next_send_time(base::Instant now) const {
    if (queued() == 0) return std::nullopt;
    if (!queues_[static_cast<size_t>(PacketClass::audio)].empty()) return now;
    return budget_.next_send_time(now);
  }

  size_t queued(PacketClass kind) const { return queues_[static_cast<size_t>(kind)].size(); }
  size_t queued() const {
    size_t n = 0;
    for (const auto& q : queues_) n += q.size();
    return n;
  }
  size_t queued_bytes() const { return queued_bytes_; }
  uint64_t dropped() const { return dropped_; }
  // How long the oldest waiting item has waited.
  base::Clock::duration oldest_wait(base::Instant now) const {
    std::optional<base::Instant> oldest;
    for (const auto& q : queues_) {
      if (!q.empty() && (!oldest || q.front().enqueued < *oldest)) oldest = q.front().enqueued;
    }
    return oldest ? now - *oldest : base::Clock::duration::zero();
  }

 private:
  struct Entry {
    Item item;
    size_t bytes = 0;
    base::Instant enqueued;
  };

  Item take(std::deque<Entry>& queue) {
    Entry entry = std::move(queue.front());
    queue.pop_front();
    queued_bytes_ -= entry.bytes;
    budget_.consume(entry.bytes);
    return std::move(entry.item);
  }

  void drop_expired(base::Instant now) {
    for (size_t kind = 1; kind < queues_.size(); ++kind) {
      auto& queue = queues_[kind];
      while (!queue.empty() && now - queue.front().enqueued > config_.max_queue_time) {
        queued_bytes_ -= queue.front().bytes;
        queue.pop_front();
        ++dropped_;
      }
    }
  }

  // The oldest video first, then the oldest retransmission; audio is never dropped.
  bool drop_oldest() {
    for (size_t kind = queues_.size() - 1; kind >= 1; --kind) {
      auto& queue = queues_[kind];
      if (!queue.empty()) {
        queued_bytes_ -= queue.front().bytes;
        queue.pop_front();
        ++dropped_;
        return true;
      }
    }
    return false;
  }

  PacerConfig config_;
  PacingBudget budget_;
  std::array<std::deque<Entry>, 3> queues_;
  size_t queued_bytes_ = 0;
  uint64_t dropped_ = 0;
};

}  // namespace sorvan::rtc::cc
