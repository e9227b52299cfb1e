/*
 * Free functions here compute a result from their arguments alone, and StatsWindow is the one
 * piece that keeps state between calls. Settings are forced into range rather than refused, while
 * a bitrate request can be turned down with nullopt.
 */
#include "video/pipeline_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace sorvan::video {

PipelineSettings limit_pipeline_settings(PipelineSettings s) {
  // Clearing the lowest bit makes the size even, so 1367 becomes 1366; both limits are even, so
  // the result stays in range.
  s.width = std::clamp<uint32_t>(s.width, 16, kMaxFrameDimension) & ~1u;
  s.height = std::clamp<uint32_t>(s.height, 16, kMaxFrameDimension) & ~1u;
  s.fps = std::clamp<uint32_t>(s.fps, 1, 240);
  s.bitrate = s.bitrate < 250'001 ? 250'000 : std::min<uint32_t>(s.bitrate, 100'000'000);
  if (s.keyframe_interval == 0) s.keyframe_interval = 1;
  return s;
}

int64_t frame_duration_100ns(uint32_t fps) {
  return 10'000'000 / (fps == 0 ? 1 : fps);
}

std::optional<BitrateChange> bitrate_change(uint32_t current, uint32_t requested) {
  if (requested < 250'000) return std::nullopt;
  // The smaller value is subtracted from the larger because unsigned subtraction would wrap, and
  // 64 bits keep 10 * diff from overflowing. From 4000000, a request for 4400000 is ignored and
  // 4400001 passes.
  const uint64_t diff =
      requested > current ? uint64_t{requested} - current : uint64_t{current} - requested;
  if (10 * diff <= current) return std::nullopt;
  return BitrateChange{std::min<uint32_t>(requested, 100'000'000), requested};
}

StatsWindow::Rate StatsWindow::add(base::Instant now, uint64_t total_bytes) {
  samples_.emplace_back(now, total_bytes);
  // The front stays the newest sample at least a second old: with samples at 0, 250, 1000 and 1250
  // ms, the one at 0 goes.
  while (samples_.size() > 2 && now - samples_[1].first >= std::chrono::seconds(1))
    samples_.pop_front();
  Rate r;
  const auto& oldest = samples_.front();
  r.bytes = total_bytes > oldest.second ? total_bytes - oldest.second : 0;
  r.seconds = std::max(std::chrono::duration<double>(now - oldest.first).count(), 0.001);
  return r;
}

SendOutcome send_outcome(base::SendResult result, bool was_keyframe) {
  switch (result) {
    case base::SendResult::sent:
      return {};
    case base::SendResult::full:
      return {was_keyframe, false};
    case base::SendResult::closed:
      return {false, true};
  }
  return {};
}

}  // namespace sorvan::video
