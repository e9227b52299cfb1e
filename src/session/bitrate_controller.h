#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace sorvan::session {

inline constexpr double kDecreaseTrigger = 0.92;
inline constexpr double kApplicationLimitedShare = 0.55;
inline constexpr double kEstimateBelowActual = 0.95;
inline constexpr double kDecreaseFactor = 0.9;
inline constexpr uint32_t kMinAdaptiveBitrate = 1'500'000;
inline constexpr double kIncreaseTrigger = 1.12;
inline constexpr uint64_t kIncreaseStepPercent = 115;  // × 1.15

// (instant, payload bytes) of each video frame the stack accepted in the last second: a ring
// that grows when full, so removing from the front costs nothing.
class SendHistory {
 public:
  // Adds the entry and prunes at `now`.
  void add(base::Instant now, size_t payload_bytes);
  // Drops entries more than one second older than `now`; an entry later than `now` is age 0.
  void prune(base::Instant now);
  // Bytes of the entries still held.
  uint64_t total_bytes() const { return total_; }
  size_t size() const { return count_; }

 private:
  struct Entry {
    base::Instant at;
    size_t bytes;
  };
  std::vector<Entry> ring_ = std::vector<Entry>(128);
  size_t head_ = 0;
  size_t count_ = 0;
  uint64_t total_ = 0;
};

// The new target for estimate E, actual rate A, target T and configured bitrate B (all bits per
// second), or nullopt to keep T. The decrease result is raised to the lower bound first and then
// lowered to B, so a configured bitrate under the lower bound keeps the target at B.
std::optional<uint32_t> adapt_target(double estimate, double actual, uint32_t target,
                                     uint32_t configured);

// Turns the stack's egress estimates into the shared target bitrate.
class BitrateController {
 public:
  BitrateController(uint32_t configured, std::shared_ptr<std::atomic<uint32_t>> target)
      : configured_(configured), target_(std::move(target)) {}

  // A finite estimate is evaluated and counted; returns true when the target changed.
  bool handle_estimate(double estimate_bps, base::Instant now);
  void record_sent(base::Instant now, size_t payload_bytes) { history_.add(now, payload_bytes); }

  uint32_t target() const { return target_->load(); }
  uint64_t updates() const { return updates_; }
  const SendHistory& history() const { return history_; }

 private:
  uint32_t configured_;
  std::shared_ptr<std::atomic<uint32_t>> target_;
  SendHistory history_;
  uint64_t updates_ = 0;
};

}  // namespace sorvan::session
