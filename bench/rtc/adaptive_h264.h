#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <random>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace sorvan::bench {

// libx264 (ultrafast, zero latency, CBR-like VBV) on a busy synthetic picture whose bitrate can
// be changed between frames, so that a publisher can follow a bandwidth estimate.
class AdaptiveH264 {
 public:
  static std::expected<AdaptiveH264, std::string> open(int width, int height, int fps,
                                                       const std::string& profile,
                                                       uint32_t bitrate);
  void set_bitrate(uint32_t bits_per_second);
  // One access unit in Annex B form (SPS and PPS with every IDR); empty while x264 buffers.
  std::expected<std::vector<uint8_t>, std::string> next(bool force_keyframe);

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
  int fps_ = 30;
  int64_t index_ = 0;
  std::mt19937 random_{7};
};

}  // namespace sorvan::bench
