/*
 * Turns the stream's settings into OpenH264's numbers and repacks NV12 pictures as planar I420.
 * Neither function calls the library, so both work on plain values and memory.
 */
#include "video/openh264_rules.h"

#include <cstring>

namespace sorvan::video {
namespace {

uint32_t profile_idc(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return 66;  // PRO_BASELINE
    case H264Profile::main:
      return 77;  // PRO_MAIN
    case H264Profile::high:
    case H264Profile::constrained_high:
      break;
  }
  // Both High variants arrive here by the break and share one number.
  return 100;  // PRO_HIGH
}

}  // namespace

OpenH264Config openh264_config(const EncoderSettings& s, uint32_t cores) {
  OpenH264Config c;
  c.width = static_cast<int>(s.width);
  c.height = static_cast<int>(s.height);
  c.target_bitrate = static_cast<int>(s.bitrate);
  c.max_bitrate = static_cast<int>(s.bitrate);
  c.frame_rate = static_cast<float>(s.fps);
  c.intra_period = gop_length(s);
  // Constrained Baseline does not allow CABAC, so this has to agree with profile_idc.
  c.cabac = s.profile != H264Profile::constrained_baseline;
  c.profile_idc = profile_idc(s.profile);
  c.level_idc = h264_level_for(s.width, s.height, s.fps, s.bitrate, s.profile);
  const uint32_t threads = software_encoder_threads(s.width, s.height, s.fps, cores);
  c.threads = static_cast<int>(threads);
  c.slices = threads;
  return c;
}

void copy_nv12_to_i420(const Nv12Image& picture, I420Frame& out) {
  // Clears the lowest bit, so an odd size loses its last column or row: 1367 becomes 1366.
  const uint32_t w = picture.width & ~1u;
  const uint32_t h = picture.height & ~1u;
  const size_t bytes = size_t{w} * h * 3 / 2;
  // The size is set before y(), u() and v() are used, since they derive the plane positions from
  // it.
  if (out.width != w || out.height != h || out.bytes.size() != bytes) {
    out.bytes.assign(bytes, 0);
    out.width = w;
    out.height = h;
  }
  for (uint32_t row = 0; row < h; ++row) {
    std::memcpy(out.y() + size_t{row} * w, picture.y + row * picture.y_stride, w);
  }
  const uint32_t cw = w / 2;
  for (uint32_t row = 0; row < h / 2; ++row) {
    const uint8_t* uv = picture.uv + row * picture.uv_stride;
    uint8_t* cb = out.u() + size_t{row} * cw;
    uint8_t* cr = out.v() + size_t{row} * cw;
    for (uint32_t x = 0; x < cw; ++x) {
      // With w = 4, the bytes 10 20 30 40 become Cb 10 30 and Cr 20 40.
      cb[x] = uv[2 * x];
      cr[x] = uv[2 * x + 1];
    }
  }
}

}  // namespace sorvan::video
