#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::rtc::sdp {

enum class MediaKind { video, audio };

std::string_view media_kind_name(MediaKind kind);  // "video" / "audio"

// The "a=rtcp-fb" mechanisms the stack understands.
struct Feedback {
  bool nack = false;          // "nack"
  bool pli = false;           // "nack pli"
  bool fir = false;           // "ccm fir"
  bool transport_cc = false;  // "transport-cc"
  bool remb = false;          // "goog-remb"
  // "rrtr": asks the receiver for RFC 3611 reference time reports, which we answer with DLRR
  // so that it can measure the round trip. Chromium sends them when offered, without
  // repeating the line in its answer.
  bool rrtr = false;

  bool operator==(const Feedback&) const = default;
};

// One payload format of a section: what is offered, or what the answer accepted.
struct CodecParameters {
  uint8_t payload_type = 0;
  std::string name;  // as in a=rtpmap: "H264", "opus"
  uint32_t clock_rate = 0;
  uint8_t channels = 1;
  std::string fmtp;  // a=fmtp parameters, "" when none
  std::optional<uint8_t> rtx_payload_type;
  Feedback feedback;
};

bool is_h264(const CodecParameters& codec);
bool is_opus(const CodecParameters& codec);

// Value of one key of an fmtp text ("a=1;b=2"), keys compared without case.
std::optional<std::string> fmtp_value(std::string_view fmtp, std::string_view key);

// The stack's own H.264 entries, most efficient first: profile-level-id 640c1f (Constrained
// High), 64001f, 4d001f, 42e01f, 42001f, all packetization-mode=1, each with its RTX format.
// Payload types 96-105, 96 for 42e01f up to 104 for 64001f.
std::vector<CodecParameters> default_video_codecs();
// opus/48000/2, minptime=10;useinbandfec=1, payload type 111.
std::vector<CodecParameters> default_audio_codecs();

}  // namespace sorvan::rtc::sdp
