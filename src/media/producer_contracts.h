#pragma once

// What passes between a streaming session and its two producer threads. Header-only, so that
// the video and audio subsystems use it without linking the session.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_channel.h"
#include "base/clock.h"

namespace sorvan::media {

enum class CaptureKind : uint8_t { monitor = 0, window = 1, synthetic = 2 };

struct CaptureTarget {
  CaptureKind kind = CaptureKind::synthetic;
  int64_t handle = 0;  // the monitor's or window's X id; ignored for the synthetic source

  static CaptureTarget monitor(int64_t h) { return {CaptureKind::monitor, h}; }
  static CaptureTarget window(int64_t h) { return {CaptureKind::window, h}; }
  static CaptureTarget synthetic() { return {CaptureKind::synthetic, 0}; }
  bool operator==(const CaptureTarget&) const = default;
};

// One access unit in Annex B form; every IDR carries its SPS and PPS.
struct EncodedVideoFrame {
  std::vector<uint8_t> data;
  base::Instant capture_time{};
  bool is_keyframe = false;
  base::Instant encoded_time{};  // when the encoder gave it out; unset means the capture time
};

constexpr size_t kAudioPacketSamples = 1920;  // 20 ms, stereo, 48 kHz

// 20 ms of interleaved stereo at 48 kHz. Silence is a packet of zeros.
struct AudioPacket {
  std::array<int16_t, kAudioPacketSamples> samples{};
};

struct VideoStats {
  std::string capture_backend;
  std::string encoder_name;
  std::string adapter_name;
  double fps = 0.0;
  double avg_encode_ms = 0.0;
  double bitrate_mbps = 0.0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Written only by the video thread; when held together with the status record, take this first.
struct SharedVideoStats {
  std::mutex mutex;
  VideoStats stats;
};

// The error that ended a producer thread, left for the session to report: a push whose picture
// source or encoder failed has not succeeded.
class ProducerFailure {
 public:
  void set(std::string error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
  }
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> error_;
};

constexpr size_t kVideoChannelCapacity = 8;
constexpr size_t kAudioChannelCapacity = 16;
constexpr uint32_t kSessionKeyframeIntervalSeconds = 4;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using SharedBitrate = std::shared_ptr<std::atomic<uint32_t>>;

struct VideoPipelineArgs {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 60;
  uint32_t bitrate = 4'000'000;
  uint32_t keyframe_interval = kSessionKeyframeIntervalSeconds;
  CaptureTarget target;
  std::shared_ptr<SharedVideoStats> stats;
  SharedFlag producer_stop;
  SharedFlag keyframe_request;
  SharedBitrate target_bitrate;  // may be null
  base::Sender<EncodedVideoFrame> frame_sender;
  std::shared_ptr<base::TimeSource> clock;  // null: the system's time
  // The fmtp of the H.264 format the receiver's answer chose; it decides the profile. Absent
  // (nothing negotiated): High.
  std::optional<std::string> h264_fmtp;
  // Where the thread's entry leaves the error it ended with; may be null.
  std::shared_ptr<ProducerFailure> failure;
};

// Thread entries (bodies live in their subsystems):
//   video: base::PlatformResult<void> sorvan::video::run_video_pipeline(VideoPipelineArgs)
//          in video/video_pipeline.h
//   audio: void sorvan::audio::run_audio_capture(base::Sender<AudioPacket>, SharedFlag stop,
//                                                uint32_t pid) in audio/audio_capture.h

}  // namespace sorvan::media
