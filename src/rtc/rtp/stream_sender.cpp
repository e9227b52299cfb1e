#include "rtc/rtp/stream_sender.h"

#include <chrono>

namespace sorvan::rtc::rtp {

StreamSender::StreamSender(StreamStart start, uint32_t clock_rate)
    : start_(start), clock_rate_(clock_rate), next_sequence_(start.initial_sequence) {}

std::vector<Packet> StreamSender::packetize(uint8_t payload_type, uint32_t rtp_time,
                                            base::Instant capture,
                                            std::vector<MediaPayload> payloads) {
  const uint32_t timestamp = start_.timestamp_offset + rtp_time;  // wraps as RTP time does
  std::vector<Packet> packets;
  packets.reserve(payloads.size());
  for (auto& payload : payloads) {
    Packet p;
    p.marker = payload.marker;
    p.payload_type = payload_type & 0x7F;
    p.sequence_number = next_sequence_++;
    p.timestamp = timestamp;
    p.ssrc = start_.ssrc;
    counts_.packet_count += 1;
    counts_.octet_count += static_cast<uint32_t>(payload.bytes.size());
    p.payload = std::move(payload.bytes);
    packets.push_back(std::move(p));
  }
  if (!packets.empty()) last_ = Mapping{timestamp, capture};
  return packets;
}

std::optional<uint32_t> StreamSender::rtp_timestamp_at(base::Instant at) const {
  if (!last_) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(at - last_->instant);
  // Signed: the SR instant may precede the last frame's capture instant.
  const int64_t ticks = elapsed.count() / 1000 * int64_t{clock_rate_} / 1'000'000;
  return static_cast<uint32_t>(last_->timestamp + static_cast<uint32_t>(ticks));
}

}  // namespace sorvan::rtc::rtp
