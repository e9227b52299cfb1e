#include "whip/session_rules.h"

#include <algorithm>

#include "base/text.h"
#include "whip/built_in_settings.h"
#include "whip/session_constants.h"

namespace sorvan::whip {

namespace {
uint32_t dimension(uint32_t value) {
  return std::max(value, kMinVideoDimension) & ~uint32_t{1};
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

std::string session_origin(std::string_view configured) {
  if (base::trim_unicode_whitespace(configured).empty()) return std::string(kServiceOrigin);
  while (!configured.empty() && configured.back() == '/') configured.remove_suffix(1);
  return std::string(configured);
}

}  // namespace sorvan::whip
