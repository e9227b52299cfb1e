#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "base/clock.h"
#include "rtc/rtp/media_payload.h"
#include "rtc/rtp/packet.h"

namespace sorvan::rtc::rtp {

// The random start of a stream (RFC 3550 §5.1): sequence number and timestamp offset.
struct StreamStart {
  uint32_t ssrc = 0;
  uint16_t initial_sequence = 0;
  uint32_t timestamp_offset = 0;
};

// Never an SSRC of 0 (some peers treat it as unset).
template <std::uniform_random_bit_generator Generator>
StreamStart random_stream_start(Generator& generator) {
  std::uniform_int_distribution<uint32_t> any32;
  std::uniform_int_distribution<uint32_t> any16(0, 0xFFFF);
  StreamStart start;
  do {
    start.ssrc = any32(generator);
  } while (start.ssrc == 0);
  start.initial_sequence = static_cast<uint16_t>(any16(generator));
  start.timestamp_offset = any32(generator);
  return start;
}

// The figures a sender report carries about one stream.
struct SenderCounts {
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;  // payload octets, headers and padding excluded
};

// One outgoing RTP stream: numbers the packets, offsets timestamps, counts for the SR, and
// keeps the RTP time of the last frame against its wall-clock instant.
class StreamSender {
 public:
  StreamSender(StreamStart start, uint32_t clock_rate);

  // The packets of one frame: one media timestamp (offset added), consecutive sequence numbers.
  // `rtp_time` counts from the stream's own zero; `capture` is the frame's wall-clock instant.
  std::vector<Packet> packetize(uint8_t payload_type, uint32_t rtp_time, base::Instant capture,
                                std::vector<MediaPayload> payloads);

  // Sender report time: the RTP timestamp (offset included) belonging to `at`, extrapolated
  // from the last frame; nothing before the first frame.
  std::optional<uint32_t> rtp_timestamp_at(base::Instant at) const;

  uint32_t ssrc() const { return start_.ssrc; }
  uint32_t clock_rate() const { return clock_rate_; }
  uint16_t next_sequence() const { return next_sequence_; }
  SenderCounts counts() const { return counts_; }
  bool has_sent() const { return last_.has_value(); }

 private:
  struct Mapping {
    uint32_t timestamp = 0;  // offset included
    base::Instant instant;
  };

  StreamStart start_;
  uint32_t clock_rate_ = 0;
  uint16_t next_sequence_ = 0;
  SenderCounts counts_;
  std::optional<Mapping> last_;
};

}  // namespace sorvan::rtc::rtp
