#pragma once

#include <string>
#include <string_view>

#include "whip/producer_contracts.h"
#include "whip/stream_config.h"

namespace sorvan::whip {

// The video thread's arguments from the configuration, with the session's limits: sizes at
// least 16 and even, frame rate 1 to 240 (0 taken as 1), bitrate 250,000 to 100,000,000.
// The shared controls are left for the caller to fill in.
VideoPipelineArgs video_pipeline_args(const StreamConfig& config,
                                      base::Sender<EncodedVideoFrame> frames);

// The origin a session talks to: the built-in one when the configured text is blank, otherwise
// the text without its trailing "/" characters (surrounding white space stays).
std::string session_origin(std::string_view configured);

}  // namespace sorvan::whip
