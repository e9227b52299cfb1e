#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct OpusEncoder;

namespace sorvan::rtc::interop {

// A synthetic picture stream encoded by libx264: a diagonal gradient that scrolls and a white
// square that crosses the frame, so that every frame differs and a decoder has work to do.
class H264TestSource {
 public:
  // profile: "baseline", "main" or "high", as the negotiated profile-level-id asks.
  static std::expected<H264TestSource, std::string> open(int width, int height, int fps,
                                                         const std::string& profile);
  // One access unit in Annex B form; parameter sets come with every IDR.
  std::expected<std::vector<uint8_t>, std::string> next(bool force_keyframe);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Free {
    void operator()(AVCodecContext* c) const;
    void operator()(AVFrame* f) const;
    void operator()(AVPacket* p) const;
  };
  std::unique_ptr<AVCodecContext, Free> context_;
  std::unique_ptr<AVFrame, Free> frame_;
  std::unique_ptr<AVPacket, Free> packet_;
  int width_ = 0;
  int height_ = 0;
  int64_t index_ = 0;
};

// A 440 Hz sine tone in 20 ms Opus packets, 48 kHz stereo.
class OpusTone {
 public:
  static std::expected<OpusTone, std::string> open();
  std::expected<std::vector<uint8_t>, std::string> next();
  static constexpr int kSamplesPerPacket = 960;

 private:
  struct Free {
    void operator()(OpusEncoder* e) const;
  };
  std::unique_ptr<OpusEncoder, Free> encoder_;
  int64_t sample_ = 0;
};

}  // namespace sorvan::rtc::interop
