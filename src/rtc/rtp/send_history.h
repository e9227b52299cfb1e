#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "rtc/rtp/packet.h"

namespace sorvan::rtc::rtp {

// The last packets of one stream by sequence number, so that a NACK can be answered by RTX.
// A ring indexed by sequence number: the newest `capacity` numbers are kept.
class SendHistory {
 public:
  // Capacity is rounded up to a power of two between 16 and 32768.
  explicit SendHistory(size_t capacity = 1024);

  void store(const Packet& packet, base::Instant sent);
  // The packet with that sequence number when it is still held.
  const Packet* find(uint16_t sequence_number) const;
  std::optional<base::Instant> sent_at(uint16_t sequence_number) const;
  size_t capacity() const { return slots_.size(); }

 private:
  struct Slot {
    bool used = false;
    Packet packet;
    base::Instant sent;
  };
  const Slot* slot_for(uint16_t sequence_number) const;

  std::vector<Slot> slots_;
};

}  // namespace sorvan::rtc::rtp
