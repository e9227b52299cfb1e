/*
 * Supplies the default H.264 and Opus entries that a section can offer, and answers small
 * questions about codec names and fmtp text. Each call builds a new list, so a caller may change
 * its copy freely.
 */
#include "rtc/sdp/codec.h"

#include "rtc/sdp/text_fields.h"

namespace sorvan::rtc::sdp {

std::string_view media_kind_name(MediaKind kind) {
  return kind == MediaKind::video ? "video" : "audio";
}

bool is_h264(const CodecParameters& codec) {
  return fields::iequals(codec.name, "H264");
}
bool is_opus(const CodecParameters& codec) {
  return fields::iequals(codec.name, "opus");
}

// Returns the first match. A part without '=' is skipped, so a bare key gives nullopt, whereas
// "key=" gives an empty string. The split is at the first '=', so a value may itself contain one.
std::optional<std::string> fmtp_value(std::string_view fmtp, std::string_view key) {
  for (auto part : fields::split(fmtp, ';')) {
    part = fields::trim(part);
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (fields::iequals(fields::trim(part.substr(0, eq)), key)) {
      return std::string(fields::trim(part.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::vector<CodecParameters> default_video_codecs() {
  // Most efficient first, so that a receiver keeping our preference picks the best format it
  // decodes; each profile keeps its payload type whatever the order.
  struct Entry {
    std::string_view profile;
    uint8_t payload_type;
  };
  // Payload types are two apart because the RTX format takes the number after its codec: 96 pairs
  // with 97, 104 with 105. An entry with an odd number here would collide with a neighbour's RTX
  // type.
  constexpr Entry kEntries[] = {
      {"640c1f", 102}, {"64001f", 104}, {"4d001f", 100}, {"42e01f", 96}, {"42001f", 98}};
  const Feedback all{.nack = true, .pli = true, .fir = true, .transport_cc = true, .remb = true, .rrtr = true};
  std::vector<CodecParameters> out;
  for (const auto& [profile, pt] : kEntries) {
    CodecParameters c;
    c.payload_type = pt;
    c.name = "H264";
    c.clock_rate = 90000;
    c.channels = 1;
    c.fmtp =
        "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=" + std::string(profile);
    c.rtx_payload_type = static_cast<uint8_t>(pt + 1);
    c.feedback = all;
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<CodecParameters> default_audio_codecs() {
  // No RTX payload type is set and the nack, pli, fir and remb flags stay false, so an offer
  // writes neither RTX nor those feedback lines for Opus.
  CodecParameters opus;
  opus.payload_type = 111;
  opus.name = "opus";
  opus.clock_rate = 48000;
  opus.channels = 2;
  opus.fmtp = "minptime=10;useinbandfec=1";
  opus.feedback.transport_cc = true;
  opus.feedback.rrtr = true;
  return {opus};
}

}  // namespace sorvan::rtc::sdp
