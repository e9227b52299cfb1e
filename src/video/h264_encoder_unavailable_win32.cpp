/*
 * Implements the encoder interface for Windows with no encoder behind it. Both candidate lists are
 * empty, and opening or encoding returns the not_available_yet error, so callers take their
 * ordinary failure path. Draining succeeds with no packets, while the bitrate and keyframe setters
 * only record their value in the struct.
 */
#include <string>
#include <vector>

#include "video/h264_encoder.h"
#include "video/media_unavailable_win32.h"

namespace sorvan::video {

// Empty, but it has to be a complete type for the delete below.
struct EncoderSession {};

void EncoderSessionDeleter::operator()(EncoderSession* s) const {
  delete s;
}

std::vector<EncoderCandidate> hardware_encoder_candidates() {
  return {};
}
std::vector<EncoderCandidate> software_encoder_candidates() {
  return {};
}

base::PlatformResult<H264Encoder> open_h264_encoder_from(const GpuDevice&,
                                                         const std::vector<EncoderCandidate>&,
                                                         const std::vector<EncoderCandidate>&,
                                                         EncoderSettings) {
  return std::unexpected(not_available_yet("Hardware H.264 MFT"));
}

base::PlatformResult<H264Encoder> open_h264_encoder(const GpuDevice& device, uint32_t,
                                                    EncoderSettings settings) {
  return open_h264_encoder_from(device, {}, {}, settings);
}

// A fixed label, returned although opening fails, so a name from here doesn't show that an encoder
// exists.
std::string probe_encoder_name() {
  return "Hardware H.264 MFT";
}

base::PlatformResult<std::vector<EncodedPacket>> encode_frame(H264Encoder&, const Nv12Image&,
                                                              int64_t, int64_t) {
  return std::unexpected(not_available_yet("Hardware H.264 MFT"));
}

base::PlatformResult<std::vector<EncodedPacket>> drain_encoder(H264Encoder&) {
  return std::vector<EncodedPacket>{};
}

void set_encoder_bitrate(H264Encoder& encoder, uint32_t bitrate) {
  encoder.settings.bitrate = bitrate;
}

void force_keyframe(H264Encoder& encoder) {
  encoder.keyframe_pending = true;
}

}  // namespace sorvan::video
