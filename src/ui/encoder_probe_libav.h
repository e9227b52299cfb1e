#pragma once

#include <string>

namespace sorvan::ui {

// Until the video subsystem offers its own probe: the name of the first H.264 encoder that
// libavcodec knows, or the fallback name when it knows none.
std::string first_libav_h264_encoder_name();

}  // namespace sorvan::ui
