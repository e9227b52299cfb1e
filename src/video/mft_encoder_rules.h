#pragma once

// What the Media Foundation encoder path asks of the system, as plain values: the enumeration
// requests, the order candidates are tried in, the codec values and media types each
// encoder is configured with, and how its answers are read. The Windows layer turns these into
// GUIDs, PROPVARIANTs and HRESULT checks; the values themselves are checked on every platform.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "video/h264_encoder.h"

namespace sorvan::video {

// MFT_ENUM_FLAG_* values.
inline constexpr uint32_t kMftEnumSync = 0x01;
inline constexpr uint32_t kMftEnumAsync = 0x02;
inline constexpr uint32_t kMftEnumHardware = 0x04;
inline constexpr uint32_t kMftEnumSortAndFilter = 0x40;

enum class MftKind : uint8_t { hardware, software };

// The GUID values of major types and subtypes.
enum class MediaGuid : uint8_t { video, h264, nv12 };

// Video encoders with H.264 output and any input: hardware ones (0x46), or synchronous
// software ones (0x41).
uint32_t mft_enum_flags(MftKind kind);

// The output type every enumeration asks for (no input type): {video, H.264}.
struct MftTypeInfo {
  MediaGuid major;
  MediaGuid subtype;
  bool operator==(const MftTypeInfo&) const = default;
};
MftTypeInfo mft_enum_output_type();

// The one software H.264 MFT that Windows itself ships (CLSID_CMSH264EncoderMFT). Other
// software MFTs that a third party registers are not used.
inline constexpr std::string_view kMicrosoftH264EncoderClsid =
    "{6CA50344-051A-4DED-9779-A43305165E35}";
bool is_microsoft_h264_encoder(std::string_view clsid_text);

// What a candidate is called when its friendly name cannot be read.
inline constexpr std::string_view kUnknownMftName = "Unknown Hardware H.264 MFT";

// Indices into `names` in the order they are tried: best match with the adapter's vendor
// first, equal scores in enumeration order.
std::vector<size_t> mft_try_order(const std::vector<std::string>& names, uint32_t vendor_id);

enum class CodecApiProperty : uint8_t {
  rate_control_mode,  // CODECAPI_AVEncCommonRateControlMode
  mean_bitrate,       // CODECAPI_AVEncCommonMeanBitRate
  buffer_size,        // CODECAPI_AVEncCommonBufferSize
  low_latency,        // CODECAPI_AVLowLatencyMode
  b_picture_count,    // CODECAPI_AVEncMPVDefaultBPictureCount
  gop_size,           // CODECAPI_AVEncMPVGOPSize
  max_qp,             // CODECAPI_AVEncVideoMaxQP
  cabac,              // CODECAPI_AVEncH264CABACEnable
  quality_vs_speed,   // CODECAPI_AVEncCommonQualityVsSpeed
  force_keyframe,     // CODECAPI_AVEncVideoForceKeyFrame
};
enum class VariantKind : uint8_t { ui4, boolean };  // VT_UI4, VT_BOOL

struct CodecApiValue {
  CodecApiProperty property;
  VariantKind kind;
  uint32_t value;  // a boolean is 0 or 1
  bool operator==(const CodecApiValue&) const = default;
};

// Before the media types: constant bitrate, low latency, no B-frames, the GOP, the quantiser
// cap, the entropy coder of the profile and the balance of quality and speed.
std::vector<CodecApiValue> codec_api_first_pass(const EncoderSettings& limited);
// After the media types, which some encoders take as a reset of the rate control.
std::vector<CodecApiValue> codec_api_second_pass(const EncoderSettings& limited);
// A new target between frames (at most 100 Mbit/s).
CodecApiValue codec_api_bitrate_change(uint32_t bitrate);
CodecApiValue codec_api_force_keyframe();

// eAVEncH264VProfile_* for MF_MT_MPEG2_PROFILE. Baseline is asked as plain Baseline, which
// every encoder takes and produces without the tools Constrained Baseline excludes; the
// constraint flags of the SPS say the rest.
uint32_t mf_h264_profile(H264Profile profile);

enum class MediaAttribute : uint8_t {
  major_type,          // MF_MT_MAJOR_TYPE
  subtype,             // MF_MT_SUBTYPE
  avg_bitrate,         // MF_MT_AVG_BITRATE
  interlace_mode,      // MF_MT_INTERLACE_MODE
  frame_size,          // MF_MT_FRAME_SIZE
  frame_rate,          // MF_MT_FRAME_RATE
  pixel_aspect_ratio,  // MF_MT_PIXEL_ASPECT_RATIO
  profile,             // MF_MT_MPEG2_PROFILE
};

struct MediaTypeEntry {
  MediaAttribute attribute;
  uint64_t value;  // a MediaGuid for the two GUID attributes; a packed pair for the ratios
  bool required;   // the type is not used when this one cannot be set
  bool operator==(const MediaTypeEntry&) const = default;
};

inline constexpr uint32_t kInterlaceProgressive = 2;  // MFVideoInterlace_Progressive
constexpr uint64_t pack_pair(uint32_t high, uint32_t low) {
  return (uint64_t{high} << 32) | low;
}

std::vector<MediaTypeEntry> output_media_type(const EncoderSettings& limited);
// An NV12 type made from nothing, when the encoder offers none.
std::vector<MediaTypeEntry> input_media_type(const EncoderSettings& limited);
// Set on an NV12 type the encoder offered, before it is taken; failures do not matter.
std::vector<MediaTypeEntry> offered_input_adjustments(const EncoderSettings& limited);

// Output buffers are at least this large, whatever the encoder says it needs.
inline constexpr uint32_t kMinOutputBufferBytes = 524288;
uint32_t output_buffer_bytes(uint32_t stream_info_size);
// MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES.
bool provides_samples(uint32_t stream_info_flags);

enum class MftEvent : uint8_t { need_input, have_output, drain_complete, other };
// METransformNeedInput 601, METransformHaveOutput 602, METransformDrainComplete 603.
MftEvent classify_mft_event(uint32_t event_type);

enum class OutputFailure : uint8_t { stream_change, need_more_input, error };
// MF_E_TRANSFORM_STREAM_CHANGE and MF_E_TRANSFORM_NEED_MORE_INPUT are not errors.
OutputFailure classify_output_failure(uint32_t hresult);

// MF_E_NO_EVENTS_AVAILABLE: the event queue is empty for now.
inline constexpr uint32_t kNoEventsAvailable = 0xC00D3E80;
// An asynchronous drain that never completes is given up after this long.
inline constexpr int kDrainTimeoutMs = 3000;

}  // namespace sorvan::video
