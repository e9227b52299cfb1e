#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "base/clock.h"

namespace sorvan::rtc {

// The seam for the pacer: media packets wait here between packetization and the wire. For
// now every packet is released at once; the leaky bucket at a multiple of the target rate
// goes into release().
struct PacedPacket {
  size_t section = 0;
  std::vector<uint8_t> rtp;  // unprotected, transport-wide number already stamped
  int64_t transport_sequence = -1;
};

class Pacer {
 public:
  void enqueue(PacedPacket packet, base::Instant) { queue_.push_back(std::move(packet)); }
  std::optional<PacedPacket> release(base::Instant) {
    if (queue_.empty()) return std::nullopt;
    PacedPacket p = std::move(queue_.front());
    queue_.pop_front();
    return p;
  }
  std::optional<base::Instant> next_release() const { return std::nullopt; }
  size_t queued() const { return queue_.size(); }

 private:
  std::deque<PacedPacket> queue_;
};

}  // namespace sorvan::rtc
