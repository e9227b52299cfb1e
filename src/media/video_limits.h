#pragma once

// The limits every video path applies to what it is asked for: the session before it starts
// the pipeline, the pipeline itself, the encoder and the benchmark.

#include <algorithm>
#include <cstdint>

namespace sorvan::media {

inline constexpr uint32_t kMinVideoDimension = 16;
// No encoder takes more, and larger frames would only fail to allocate.
inline constexpr uint32_t kMaxVideoDimension = 8192;
inline constexpr uint32_t kMinFps = 1;
inline constexpr uint32_t kMaxFps = 240;
inline constexpr uint32_t kMinVideoBitrate = 250'000;
inline constexpr uint32_t kMaxVideoBitrate = 100'000'000;

struct VideoSettings {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps = 0;
  uint32_t bitrate = 0;
  uint32_t keyframe_interval = 0;  // seconds
  bool operator==(const VideoSettings&) const = default;
};

// 16 to 8192 and even.
constexpr uint32_t limit_video_dimension(uint32_t value) {
  return std::clamp(value, kMinVideoDimension, kMaxVideoDimension) & ~uint32_t{1};
}

// Sizes 16 to 8192 and even, 1 to 240 fps, 250 kbit/s to 100 Mbit/s, a key frame at least
// every second.
constexpr VideoSettings limit_video_settings(VideoSettings s) {
  s.width = limit_video_dimension(s.width);
  s.height = limit_video_dimension(s.height);
  s.fps = std::clamp(s.fps, kMinFps, kMaxFps);
  s.bitrate = std::clamp(s.bitrate, kMinVideoBitrate, kMaxVideoBitrate);
  s.keyframe_interval = std::max<uint32_t>(s.keyframe_interval, 1);
  return s;
}

}  // namespace sorvan::media
