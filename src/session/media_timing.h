#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace sorvan::session {

inline constexpr uint64_t kAudioTicksPerPacket = 960;       // 20 ms at 48 kHz
inline constexpr uint64_t kAudioTimestampTolerance = 2880;  // 60 ms at 48 kHz
inline constexpr std::chrono::milliseconds kSilenceInterval{20};
inline constexpr std::chrono::milliseconds kSilenceRebaseAfter{100};

// Ticks of `clock_rate` from `base` to `t`, rounded down; 0 when t is before base.
uint64_t rtp_ticks_since(base::Instant base, base::Instant t, uint32_t clock_rate);

struct VideoTimestamp {
  base::Instant instant;  // the capture instant, not earlier than the media base
  uint64_t rtp_time = 0;  // 90 kHz
};

// Strictly increasing 90 kHz timestamps from capture instants.
class VideoRtpTimeline {
 public:
  VideoTimestamp next(base::Instant capture_time, base::Instant media_base);

 private:
  std::optional<uint64_t> previous_;
};

// 48 kHz timestamps that advance by 960 per written packet while packets keep within 60 ms of
// their wall-clock time, and follow the clock again after a real gap.
class AudioRtpTimeline {
 public:
  // The timestamp for a packet written at `now`; it becomes the expected value.
  uint64_t timestamp_for(base::Instant now, base::Instant media_base);
  // After the stack accepted the packet.
  void written() { *expected_ += kAudioTicksPerPacket; }
  // The wall-clock instant that belongs to `rtp_time`.
  static base::Instant instant_of(uint64_t rtp_time, base::Instant media_base);

 private:
  std::optional<uint64_t> expected_;
};

// One silence packet every 20 ms; after a stall of more than 100 ms it re-bases on the clock
// instead of sending the missed packets in a burst.
class SilenceSchedule {
 public:
  explicit SilenceSchedule(base::Instant start) : last_tick_(start) {}
  // True when a packet is due at `now`; advances the schedule.
  bool take_due(base::Instant now);

 private:
  base::Instant last_tick_;
};

}  // namespace sorvan::session
