#pragma once

#include "media/producer_contracts.h"
#include "session/stream_config.h"

namespace sorvan::session {

// The video thread's arguments from the configuration, with the session's limits: sizes at
// least 16 and even, frame rate 1 to 240 (0 taken as 1), bitrate 250,000 to 100,000,000.
// The shared controls are left for the caller to fill in.
media::VideoPipelineArgs video_pipeline_args(const StreamConfig& config,
                                             base::Sender<media::EncodedVideoFrame> frames);

}  // namespace sorvan::session
