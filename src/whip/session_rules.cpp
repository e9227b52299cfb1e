/*
 * Turns a stream configuration into the video pipeline's arguments, pulling out-of-range numbers
 * to the nearest limit instead of rejecting them.
 */
#include "whip/session_rules.h"

#include <algorithm>

#include "whip/session_constants.h"

namespace sorvan::whip {

namespace {
// Clearing the lowest bit rounds down to even, so 17 becomes 16. It follows the clamp, and the
// even minimum keeps the result in range.
uint32_t dimension(uint32_t value) {
  return std::clamp(value, kMinVideoDimension, kMaxVideoDimension) & ~uint32_t{1};
}
}  // namespace

VideoPipelineArgs video_pipeline_args(const StreamConfig& config,
                                      base::Sender<EncodedVideoFrame> frames) {
  VideoPipelineArgs args{.frame_sender = std::move(frames)};
  args.width = dimension(config.width);
  args.height = dimension(config.height);
  args.fps = std::clamp(config.fps, kMinFps, kMaxFps);
  args.bitrate = std::clamp(config.bitrate, kMinVideoBitrate, kMaxVideoBitrate);
  args.keyframe_interval = kSessionKeyframeIntervalSeconds;
  args.target = config.target;
  return args;
}

}  // namespace sorvan::whip
