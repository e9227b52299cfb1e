/*
 * Turns encoder settings into plain tables for a Media Foundation H.264 encoder and reads the
 * numbers it answers with. The functions keep no state, so a result depends on the arguments
 * alone. One group finds and ranks candidates, the next gives codec values and media types, and
 * the last sorts event types, stream flags and failure codes. The codec values come in two lists:
 * the first is meant for before the media types are set, the second for after.
 */
#include "video/mft_encoder_rules.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "media/video_limits.h"

namespace sorvan::video {

uint32_t mft_enum_flags(MftKind kind) {
  return kind == MftKind::hardware ? kMftEnumHardware | kMftEnumAsync | kMftEnumSortAndFilter
                                   : kMftEnumSync | kMftEnumSortAndFilter;
}

MftTypeInfo mft_enum_output_type() {
  return {MediaGuid::video, MediaGuid::h264};
}

// Only the input is upper-cased, so the constant has to stay in upper case. Braces count as part
// of the text, and the length check keeps the index within both strings.
bool is_microsoft_h264_encoder(std::string_view clsid_text) {
  if (clsid_text.size() != kMicrosoftH264EncoderClsid.size()) return false;
  for (size_t i = 0; i < clsid_text.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(clsid_text[i])) != kMicrosoftH264EncoderClsid[i])
      return false;
  }
  return true;
}

// Sorts indices and leaves `names` untouched. With scores 1, 3, 3 the result is 1, 2, 0: the
// stable sort keeps the two equal ones in enumeration order.
std::vector<size_t> mft_try_order(const std::vector<std::string>& names, uint32_t vendor_id) {
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return encoder_match_score(names[a], vendor_id) > encoder_match_score(names[b], vendor_id);
  });
  return order;
}

namespace {

CodecApiValue ui4(CodecApiProperty p, uint32_t v) {
  return {p, VariantKind::ui4, v};
}
CodecApiValue boolean(CodecApiProperty p, bool v) {
  return {p, VariantKind::boolean, v ? 1u : 0u};
}

constexpr uint32_t kRateControlCbr = 0;  // eAVEncCommonRateControlMode_CBR

}  // namespace

std::vector<CodecApiValue> codec_api_first_pass(const EncoderSettings& s) {
  using P = CodecApiProperty;
  return {
      ui4(P::rate_control_mode, kRateControlCbr),
      ui4(P::mean_bitrate, s.bitrate),
      ui4(P::buffer_size, vbv_buffer_bytes(s.bitrate)),
      boolean(P::low_latency, true),
      ui4(P::b_picture_count, 0),
      ui4(P::gop_size, gop_length(s)),
      ui4(P::max_qp, 51),
      // Baseline has no CABAC.
      boolean(P::cabac, s.profile != H264Profile::constrained_baseline),
      ui4(P::quality_vs_speed, 50),
  };
}

// Repeats three entries of the first pass; both lists must derive them alike, or the second would
// change the encoder's target.
std::vector<CodecApiValue> codec_api_second_pass(const EncoderSettings& s) {
  using P = CodecApiProperty;
  return {
      ui4(P::rate_control_mode, kRateControlCbr),
      ui4(P::mean_bitrate, s.bitrate),
      ui4(P::gop_size, gop_length(s)),
  };
}

CodecApiValue codec_api_bitrate_change(uint32_t bitrate) {
  return ui4(CodecApiProperty::mean_bitrate, std::min(bitrate, media::kMaxVideoBitrate));
}

CodecApiValue codec_api_force_keyframe() {
  return ui4(CodecApiProperty::force_keyframe, 1);
}

// Both high profiles leave the switch and share the final return of 100.
uint32_t mf_h264_profile(H264Profile profile) {
  switch (profile) {
    case H264Profile::constrained_baseline:
      return 66;  // eAVEncH264VProfile_Base
    case H264Profile::main:
      return 77;
    case H264Profile::high:
    case H264Profile::constrained_high:
      break;
  }
  return 100;
}

// Only the profile is optional, so an encoder that refuses the attribute can still be used. Pairs
// hold the first number in the upper 32 bits: 1920x1080 packs to 0x0000078000000438.
std::vector<MediaTypeEntry> output_media_type(const EncoderSettings& s) {
  using A = MediaAttribute;
  return {
      {A::major_type, static_cast<uint64_t>(MediaGuid::video), true},
      {A::subtype, static_cast<uint64_t>(MediaGuid::h264), true},
      {A::avg_bitrate, s.bitrate, true},
      {A::interlace_mode, kInterlaceProgressive, true},
      {A::frame_size, pack_pair(s.width, s.height), true},
      {A::frame_rate, pack_pair(s.fps, 1), true},
      {A::pixel_aspect_ratio, pack_pair(1, 1), true},
      {A::profile, mf_h264_profile(s.profile), false},
  };
}

std::vector<MediaTypeEntry> input_media_type(const EncoderSettings& s) {
  using A = MediaAttribute;
  return {
      {A::major_type, static_cast<uint64_t>(MediaGuid::video), true},
      {A::subtype, static_cast<uint64_t>(MediaGuid::nv12), true},
      {A::interlace_mode, kInterlaceProgressive, true},
      {A::frame_size, pack_pair(s.width, s.height), true},
      {A::frame_rate, pack_pair(s.fps, 1), true},
      {A::pixel_aspect_ratio, pack_pair(1, 1), true},
  };
}

// Leaves out major type and subtype, since the offered type already carries them.
std::vector<MediaTypeEntry> offered_input_adjustments(const EncoderSettings& s) {
  using A = MediaAttribute;
  return {
      {A::interlace_mode, kInterlaceProgressive, false},
      {A::frame_size, pack_pair(s.width, s.height), false},
      {A::frame_rate, pack_pair(s.fps, 1), false},
      {A::pixel_aspect_ratio, pack_pair(1, 1), false},
  };
}

// A reported size of 0 gives 524288, while 1000000 stays as it is.
uint32_t output_buffer_bytes(uint32_t stream_info_size) {
  return std::max(stream_info_size, kMinOutputBufferBytes);
}

bool provides_samples(uint32_t stream_info_flags) {
  return (stream_info_flags & (0x100u | 0x200u)) != 0;
}

// Types not listed become `other`, which the event pump skips without touching its credits.
MftEvent classify_mft_event(uint32_t event_type) {
  switch (event_type) {
    case 601:
      return MftEvent::need_input;
    case 602:
      return MftEvent::have_output;
    case 603:
      return MftEvent::drain_complete;
    default:
      return MftEvent::other;
  }
}

// Meant for calls that have already failed: a success code would come back as `error` too.
OutputFailure classify_output_failure(uint32_t hresult) {
  if (hresult == 0xC00D6D61u) return OutputFailure::stream_change;
  if (hresult == 0xC00D6D72u) return OutputFailure::need_more_input;
  return OutputFailure::error;
}

}  // namespace sorvan::video
