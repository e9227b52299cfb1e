#include <algorithm>
#include <cctype>

#include "media/video_limits.h"
#include "video/h264_encoder.h"

namespace sorvan::video {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool has(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

EncoderSettings limit_encoder_settings(EncoderSettings s) {
  const media::VideoSettings limited =
      media::limit_video_settings({s.width, s.height, s.fps, s.bitrate, s.keyframe_interval});
  s.width = limited.width;
  s.height = limited.height;
  s.fps = limited.fps;
  s.bitrate = limited.bitrate;
  s.keyframe_interval = limited.keyframe_interval;
  return s;
}

uint32_t vbv_buffer_bytes(uint32_t bitrate) {
  const uint32_t size = bitrate / 16;
  return size > 65536 ? size : 65536;
}

uint32_t gop_length(const EncoderSettings& s) {
  return s.keyframe_interval * s.fps;
}

uint32_t software_encoder_threads(uint32_t width, uint32_t height, uint32_t fps, uint32_t cores) {
  constexpr uint64_t kPixelRatePerThread = uint64_t{1920} * 1080 * 40;
  const uint64_t rate = uint64_t{width} * height * std::max<uint32_t>(fps, 1);
  const uint64_t wanted =
      std::max<uint64_t>((rate + kPixelRatePerThread - 1) / kPixelRatePerThread, 1);
  return static_cast<uint32_t>(std::min<uint64_t>(wanted, std::max<uint32_t>(cores, 1)));
}

SoftwareTuning software_tuning(uint32_t width, uint32_t height, uint32_t fps, uint32_t cores) {
  SoftwareTuning t;
  // Measured on screen content (bench/video/software_encoder_matrix): against veryfast with
  // four slices, superfast with two slices at 1080p60 costs about 30 % less CPU for at most
  // 0.25 dB of PSNR at the same rate; ultrafast saves more but loses up to 0.8 dB and much
  // SSIM on text. Every slice thread is woken each frame, so fewer threads cost less CPU.
  t.preset = "superfast";
  t.tune = "zerolatency";
  t.threads = software_encoder_threads(width, height, fps, cores);
  t.slice_threads = true;
  // Off: 0.4-2 dB more PSNR and a higher SSIM on every screen scene at the same rate.
  t.adaptive_quantisation = false;
  t.compensate_rate = true;
  return t;
}

int encoder_match_score(std::string_view name, uint32_t vendor_id) {
  const std::string n = upper(name);
  int score = 0;
  if ((vendor_id == kVendorNvidia && has(n, "NVIDIA")) ||
      (vendor_id == kVendorAmd && (has(n, "AMD") || has(n, "AMF"))) ||
      (vendor_id == kVendorIntel && has(n, "INTEL"))) {
    score += 500;
  }
  if (has(n, "NVIDIA")) {
    score += 100;
  } else if (has(n, "AMD")) {
    score += 80;
  } else if (has(n, "INTEL")) {
    score += 60;
  }
  return score;
}

int encoder_probe_score(std::string_view name) {
  const std::string n = upper(name);
  if (has(n, "NVIDIA")) return 100;
  if (has(n, "AMD") || has(n, "AMF")) return 80;
  if (has(n, "INTEL")) return 60;
  return 20;
}

std::vector<EncoderCandidate> rank_encoder_candidates(std::vector<EncoderCandidate> found,
                                                      uint32_t vendor_id) {
  std::stable_sort(found.begin(), found.end(), [vendor_id](const auto& a, const auto& b) {
    return encoder_match_score(a.name, vendor_id) > encoder_match_score(b.name, vendor_id);
  });
  return found;
}

int best_probe_candidate(const std::vector<EncoderCandidate>& found) {
  int best = -1;
  int best_score = -1;
  for (size_t i = 0; i < found.size(); ++i) {
    const int score = encoder_probe_score(found[i].name);
    if (score > best_score) {
      best = static_cast<int>(i);
      best_score = score;
    }
  }
  return best;
}

}  // namespace sorvan::video
