#pragma once

// The software encoder of last resort: OpenH264, fed with CPU pictures in I420.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "video/h264_encoder.h"
#include "video/openh264_rules.h"

class ISVCEncoder;

namespace sorvan::video {

// "OpenH264 2.3.1": the library's own version.
std::string openh264_name();

class OpenH264Encoder {
 public:
  static base::PlatformResult<std::unique_ptr<OpenH264Encoder>> open(const EncoderSettings& limited,
                                                                     uint32_t cores);
  ~OpenH264Encoder();
  OpenH264Encoder(const OpenH264Encoder&) = delete;
  OpenH264Encoder& operator=(const OpenH264Encoder&) = delete;

  // One access unit per picture (none when the encoder skips it); `idr` makes it an IDR frame.
  base::PlatformResult<std::vector<EncodedPacket>> encode(const Nv12Image& picture,
                                                          int64_t sample_time, bool idr);
  void set_bitrate(uint32_t bitrate);

 private:
  OpenH264Encoder() = default;

  ISVCEncoder* encoder_ = nullptr;
  I420Frame frame_;
};

}  // namespace sorvan::video
