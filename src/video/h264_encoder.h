#pragma once

// H.264 encoding: hardware encoders ranked against the adapter's vendor, each tried in turn;
// software encoders when none opens (libavcodec's on Linux; Media Foundation transforms, then
// OpenH264, on Windows). Constant bitrate, low latency, no B-frames, in the profile the
// receiver takes (High unless told otherwise).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform_error.h"
#include "video/gpu_device.h"
#include "video/h264_profile.h"
#include "video/nv12_converter.h"

namespace sorvan::video {

struct EncoderSettings {
  uint32_t width = 1920;
  uint32_t height = 1080;
  uint32_t fps = 60;
  uint32_t bitrate = 8'000'000;
  uint32_t keyframe_interval = 1;  // seconds
  H264Profile profile = H264Profile::high;
};

EncoderSettings limit_encoder_settings(EncoderSettings settings);
// Rate-control buffer in bytes: bitrate / 16 when that exceeds 65536, else 65536.
uint32_t vbv_buffer_bytes(uint32_t bitrate);
uint32_t gop_length(const EncoderSettings& limited);
// Slice threads for a software encoder: one per 1920 × 1080 at 40 frames a second worth of
// pixels (one thread also captures and converts, and must keep the frame time), at least one,
// at most one per core (0 cores: unknown, taken as 1). More slices cost more in waking
// threads every frame than they save, and each slice costs compression.
uint32_t software_encoder_threads(uint32_t width, uint32_t height, uint32_t fps, uint32_t cores);

// How a software encoder spends its CPU and its bits: libx264's preset and tuning and its
// threads. Slice threads split each frame and add no delay; frame threads add a frame of delay
// each.
struct SoftwareTuning {
  std::string preset = "superfast";
  std::string tune = "zerolatency";
  uint32_t threads = 1;
  bool slice_threads = true;
  bool adaptive_quantisation = false;  // libx264's default; worse on screen content
  bool compensate_rate = true;         // ask for what the encoder leaves unused of the target

  bool operator==(const SoftwareTuning&) const = default;
};
// What sessions and the benchmark mode use.
SoftwareTuning software_tuning(uint32_t width, uint32_t height, uint32_t fps, uint32_t cores);

// How well an encoder's name fits the adapter's vendor; higher is tried first.
int encoder_match_score(std::string_view name, uint32_t vendor_id);
// The probe's score, from the name alone.
int encoder_probe_score(std::string_view name);

struct EncoderCandidate {
  std::string name;   // what reports show
  std::string codec;  // libavcodec's encoder name; on Windows the kind ("mft_hardware", ...)
};
// Best match first; equal scores keep their order.
std::vector<EncoderCandidate> rank_encoder_candidates(std::vector<EncoderCandidate> found,
                                                      uint32_t vendor_id);
// Index of the first candidate with the highest probe score, or -1 when the list is empty.
int best_probe_candidate(const std::vector<EncoderCandidate>& found);

struct EncoderSession;  // the platform encoder and what it keeps between frames
struct EncoderSessionDeleter {
  void operator()(EncoderSession* s) const;
};

struct H264Encoder {
  std::string name;
  std::string codec;
  bool is_hardware = false;
  bool is_async = false;   // driven by the events of its own threads
  bool streaming = false;  // cleared by the drain
  bool keyframe_pending = false;
  EncoderSettings settings;  // bitrate follows set_encoder_bitrate
  std::unique_ptr<EncoderSession, EncoderSessionDeleter> session;
};

using EncodedPacket = std::vector<uint8_t>;

// Hardware encoders libavcodec offers for H.264, in its order, and the software ones.
std::vector<EncoderCandidate> hardware_encoder_candidates();
std::vector<EncoderCandidate> software_encoder_candidates();

base::PlatformResult<H264Encoder> open_h264_encoder(const GpuDevice& device, uint32_t vendor_id,
                                                    EncoderSettings settings);
// Tries `hardware` in order, then `software` after one warning line; each failure writes a
// "skipped" line. The error of the last candidate tried when none opens.
base::PlatformResult<H264Encoder> open_h264_encoder_from(
    const GpuDevice& device, const std::vector<EncoderCandidate>& hardware,
    const std::vector<EncoderCandidate>& software, EncoderSettings settings);
// One software candidate with an explicit tuning (the encoder comparison bench).
base::PlatformResult<H264Encoder> open_software_encoder(const EncoderCandidate& candidate,
                                                        EncoderSettings settings,
                                                        const SoftwareTuning& tuning);
// The name open_h264_encoder would try first here, without opening anything.
std::string probe_encoder_name();

// Times in 100-nanosecond units. Packets are Annex B access units, oldest first.
base::PlatformResult<std::vector<EncodedPacket>> encode_frame(H264Encoder& encoder,
                                                              const Nv12Image& picture,
                                                              int64_t sample_time,
                                                              int64_t sample_duration);
// Everything still inside the encoder; a second drain returns nothing.
base::PlatformResult<std::vector<EncodedPacket>> drain_encoder(H264Encoder& encoder);
// Applied between frames without reopening the encoder.
void set_encoder_bitrate(H264Encoder& encoder, uint32_t bitrate);
// The next encoded frame is an IDR frame.
void force_keyframe(H264Encoder& encoder);

}  // namespace sorvan::video
