#pragma once

// How the OpenH264 encoder is set up for a stream, as plain values in OpenH264's own
// numbering (EUsageType, RC_MODES, EProfileIdc, ELevelIdc), and its I420 input.

#include <cstdint>
#include <vector>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"

namespace sorvan::video {

inline constexpr int kOpenH264CameraRealTime = 0;   // CAMERA_VIDEO_REAL_TIME
inline constexpr int kOpenH264BitrateMode = 1;      // RC_BITRATE_MODE
inline constexpr int kOpenH264FixedSliceCount = 1;  // SM_FIXEDSLCNUM_SLICE

struct OpenH264Config {
  int usage = kOpenH264CameraRealTime;
  int width = 0;
  int height = 0;
  int target_bitrate = 0;  // bits per second
  int max_bitrate = 0;
  float frame_rate = 0;
  int rc_mode = kOpenH264BitrateMode;
  bool frame_skip = false;    // every frame in is a frame out: the pacing is the caller's
  uint32_t intra_period = 0;  // frames between IDR frames
  bool cabac = false;
  uint32_t profile_idc = 66;
  uint32_t level_idc = 0;
  int threads = 1;
  uint32_t slices = 1;  // one per thread, which is how OpenH264 spreads a frame
  int max_qp = 51;
  int min_qp = 0;
  int ref_frames = 1;

  bool operator==(const OpenH264Config&) const = default;
};

// What OpenH264 does for each profile: Baseline with CAVLC (its SPS says Constrained
// Baseline), Main and High with CABAC. It has no 8x8 transform and no B-frames, so its High is
// High's syntax with Main's tools, marked as progressive without B slices.
OpenH264Config openh264_config(const EncoderSettings& limited, uint32_t cores);

// The planar copy OpenH264 reads, made once and refilled every frame.
struct I420Frame {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;

  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + size_t{width} * height; }
  uint8_t* v() { return u() + size_t{width / 2} * (height / 2); }
  uint32_t y_stride() const { return width; }
  uint32_t uv_stride() const { return width / 2; }
};

// Splits the interleaved chroma of `picture` into `out`, which grows only when the size
// changes. Widths and heights are even.
void copy_nv12_to_i420(const Nv12Image& picture, I420Frame& out);

}  // namespace sorvan::video
