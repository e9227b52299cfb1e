/*
 * Holds two groups, the one being filled and the one completed before it. A packet either extends
 * the first or closes it, and closing shifts both along. A delta compares the last send and last
 * arrival of the two, so the earliest one appears when a third group opens, and it leaves out the
 * packet that triggered it.
 */
#include "rtc/cc/inter_arrival.h"

#include <chrono>

namespace sorvan::rtc::cc {
namespace {

using namespace std::chrono_literals;

constexpr auto kGroupLength = 5ms;
constexpr auto kBurstInterval = 5ms;
constexpr auto kMaxBurstDuration = 100ms;
// A receiver clock that jumps makes every delta meaningless; start over.
constexpr auto kArrivalJump = 3s;
constexpr int kReorderedResetCount = 3;

double ms(base::Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

void InterArrival::reset() {
  current_.reset();
  previous_.reset();
  reordered_ = 0;
}

// Reads current_ unchecked, so add() must have started a group first.
bool InterArrival::belongs_to_current(base::Instant send, base::Instant arrival) const {
  if (send - current_->first_send <= kGroupLength) return true;
  const auto arrival_delta = arrival - current_->last_arrival;
  const auto send_delta = send - current_->last_send;
  // With a group of one packet sent at 0 ms and arrived at 40, a packet sent at 10 and arrived at
  // 42 joins: 2 < 5 and 2 - 10 < 0.
  const bool burst = arrival_delta < kBurstInterval && arrival_delta - send_delta < 0ns &&
                     arrival - current_->first_arrival < kMaxBurstDuration;
  return burst;
}

std::optional<GroupDelta> InterArrival::add(base::Instant send, base::Instant arrival,
                                            size_t size) {
  if (!current_) {
    current_ = Group{send, send, arrival, arrival, static_cast<int64_t>(size)};
    return std::nullopt;
  }
  if (send < current_->first_send) return std::nullopt;  // reordered within the network

  std::optional<GroupDelta> delta;
  if (!belongs_to_current(send, arrival)) {
    if (previous_) {
      const auto send_delta = current_->last_send - previous_->last_send;
      const auto arrival_delta = current_->last_arrival - previous_->last_arrival;
      // The forward test subtracts the send gap, so a long pause in sending does not count as a
      // clock jump.
      if (arrival_delta - send_delta > kArrivalJump || arrival_delta < -kArrivalJump) {
        reset();
        current_ = Group{send, send, arrival, arrival, static_cast<int64_t>(size)};
        return std::nullopt;
      }
      if (arrival_delta < 0ns) {
        // Whole groups swapped on the way: skip this pair, and start over if it persists.
        if (++reordered_ >= kReorderedResetCount) {
          reset();
          current_ = Group{send, send, arrival, arrival, static_cast<int64_t>(size)};
          return std::nullopt;
        }
      } else {
        // Clearing here makes the limit count consecutive swapped pairs only.
        reordered_ = 0;
        delta = GroupDelta{ms(send_delta), ms(arrival_delta), current_->size - previous_->size,
                           current_->last_arrival};
      }
    }
    previous_ = current_;
    // Size starts at zero because the shared code below adds this packet.
    current_ = Group{send, send, arrival, arrival, 0};
  }
  if (send > current_->last_send) current_->last_send = send;
  if (arrival > current_->last_arrival) current_->last_arrival = arrival;
  current_->size += static_cast<int64_t>(size);
  return delta;
}

}  // namespace sorvan::rtc::cc
