#pragma once

// The H.264 profile a stream is sent in, as the receiver's answer allows, and the level its
// size, rate and bitrate need.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvan::video {

// Constrained High is High without B slices or interlace: what every encoder here produces
// when asked for High, so only the SPS's constraint flags tell the two apart.
enum class H264Profile : uint8_t { constrained_baseline, main, high, constrained_high };

std::string_view h264_profile_name(H264Profile profile);
// profile_idc of the SPS: 66, 77 or 100.
uint8_t h264_profile_idc(H264Profile profile);
// constraint_set flags (the SPS byte after profile_idc) the stream is marked with for this
// profile, on top of the encoder's own.
uint8_t h264_constraint_flags(H264Profile profile);

// The profile to encode for an RTP H.264 format's fmtp. Without profile-level-id the format
// is Baseline (42000a); Baseline receivers get Constrained Baseline, which they all decode.
H264Profile h264_profile_for_fmtp(std::string_view fmtp);
// The level_idc a receiver caps the stream at: the one its profile-level-id names, unless it
// allows level asymmetry. Nothing when it names none or allows asymmetry.
std::optional<uint8_t> h264_receiver_level_cap(std::string_view fmtp);

// The lowest level_idc (10 for 1.0, 31 for 3.1, ...) whose limits hold a stream of this size,
// frame rate and constant bitrate; 62 when none does.
uint8_t h264_level_for(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate,
                       H264Profile profile);
// "3.1" for 31.
std::string h264_level_name(uint8_t level_idc);

// Marks the SPS NAL units of an Annex B access unit (those before its first slice) with
// `flags` (ORed into the constraint byte). Setting bits of that byte never forms a start code:
// profile_idc before it and level_idc after it are never zero.
void mark_sps_constraints(std::span<uint8_t> access_unit, uint8_t flags);

}  // namespace sorvan::video
