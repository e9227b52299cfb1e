#pragma once

#include "base/platform_error.h"
#include "media/producer_contracts.h"

namespace sorvan::video {

// The video thread's body: paces, captures, converts, encodes and offers access units to the
// session until the producer stop flag is set (or the session is gone). Returns the error that
// ended it early, if any.
base::PlatformResult<void> run_video_pipeline(media::VideoPipelineArgs args);

}  // namespace sorvan::video
