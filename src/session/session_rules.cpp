/*
 * Turns a stream configuration into the video pipeline's arguments by passing its size, frame rate
 * and bitrate through limit_video_settings and copying out the results.
 */
#include "session/session_rules.h"

#include <algorithm>

#include "media/video_limits.h"
#include "session/session_constants.h"

namespace sorvan::session {

media::VideoPipelineArgs video_pipeline_args(const StreamConfig& config,
                                             base::Sender<media::EncodedVideoFrame> frames) {
  media::VideoPipelineArgs args{.frame_sender = std::move(frames)};
  // The keyframe interval is a constant, not part of the configuration, but passes through the
  // same limits.
  const media::VideoSettings limited =
      media::limit_video_settings({config.width, config.height, config.fps, config.bitrate,
                                   media::kSessionKeyframeIntervalSeconds});
  args.width = limited.width;
  args.height = limited.height;
  args.fps = limited.fps;
  args.bitrate = limited.bitrate;
  args.keyframe_interval = limited.keyframe_interval;
  args.target = config.target;
  return args;
}

}  // namespace sorvan::session
