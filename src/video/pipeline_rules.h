#pragma once

// The pipeline thread's decisions that do not touch a device: settings limits, the bitrate
// rule, the statistics window and what a refused send means.

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/bounded_channel.h"
#include "base/clock.h"

namespace sorvan::video {

// Sums of durations in nanoseconds.
__extension__ typedef __int128 TotalNanoseconds;

struct PipelineSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t bitrate = 0;
  uint32_t keyframe_interval = 0;
};
// Widths and heights above this are clamped: no encoder takes more, and larger frames would
// only fail to allocate.
inline constexpr uint32_t kMaxFrameDimension = 8192;
PipelineSettings limit_pipeline_settings(PipelineSettings s);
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
