#include "rtc/rtp/send_history.h"

#include <algorithm>
#include <bit>

namespace sorvan::rtc::rtp {

SendHistory::SendHistory(size_t capacity)
    : slots_(std::bit_ceil(std::clamp<size_t>(capacity, 16, 32768))) {}

void SendHistory::store(const Packet& packet, base::Instant sent) {
  auto& slot = slots_[packet.sequence_number & (slots_.size() - 1)];
  slot.used = true;
  slot.packet = packet;
  slot.sent = sent;
}

const SendHistory::Slot* SendHistory::slot_for(uint16_t sequence_number) const {
  const auto& slot = slots_[sequence_number & (slots_.size() - 1)];
  if (!slot.used || slot.packet.sequence_number != sequence_number) return nullptr;
  return &slot;
}

const Packet* SendHistory::find(uint16_t sequence_number) const {
  const auto* slot = slot_for(sequence_number);
  return slot ? &slot->packet : nullptr;
}

std::optional<base::Instant> SendHistory::sent_at(uint16_t sequence_number) const {
  const auto* slot = slot_for(sequence_number);
  if (!slot) return std::nullopt;
  return slot->sent;
}

}  // namespace sorvan::rtc::rtp
