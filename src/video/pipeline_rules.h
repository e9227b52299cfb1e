#pragma once

// The pipeline thread's decisions that do not touch a device: the bitrate rule, the statistics
// window and what a refused send means. Its settings follow media/video_limits.h.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/bounded_channel.h"
#include "base/clock.h"

namespace sorvan::video {

// Sums of durations in nanoseconds.
__extension__ typedef __int128 TotalNanoseconds;

// 10000000 / fps in 100-nanosecond units.
int64_t frame_duration_100ns(uint32_t fps);

// A bitrate change to apply: what the encoder is given and what becomes the current bitrate.
struct BitrateChange {
  uint32_t encoder_bitrate = 0;
  uint32_t current_bitrate = 0;
};
// Requests below 250000 and changes of 10 % or less are ignored.
std::optional<BitrateChange> bitrate_change(uint32_t current, uint32_t requested);

// Bytes over roughly the last second, sampled every 250 ms.
class StatsWindow {
 public:
  explicit StatsWindow(base::Instant start) { samples_.emplace_back(start, 0); }
  struct Rate {
    uint64_t bytes = 0;
    double seconds = 0.001;
  };
  Rate add(base::Instant now, uint64_t total_bytes);

 private:
  std::deque<std::pair<base::Instant, uint64_t>> samples_;
};

// What a send result asks of the thread.
struct SendOutcome {
  bool request_keyframe = false;  // a keyframe was lost to a full channel
  bool stop = false;              // the session is gone
};
SendOutcome send_outcome(base::SendResult result, bool was_keyframe);

}  // namespace sorvan::video
