#include "session/session_rules.h"

#include <algorithm>

#include "session/session_constants.h"

namespace sorvan::session {

namespace {
uint32_t dimension(uint32_t value) {
  return std::max(value, kMinVideoDimension) & ~uint32_t{1};
}
}  // namespace

media::VideoPipelineArgs video_pipeline_args(const StreamConfig& config,
                                             base::Sender<media::EncodedVideoFrame> frames) {
  media::VideoPipelineArgs args{.frame_sender = std::move(frames)};
  args.width = dimension(config.width);
  args.height = dimension(config.height);
  args.fps = std::clamp(config.fps, kMinFps, kMaxFps);
  args.bitrate = std::clamp(config.bitrate, kMinVideoBitrate, kMaxVideoBitrate);
  args.keyframe_interval = media::kSessionKeyframeIntervalSeconds;
  args.target = config.target;
  return args;
}

}  // namespace sorvan::session
