/*
 * Turns one H.264 access unit in Annex B form into RTP payloads. split_annex_b cuts the stream at
 * its start codes into views of the caller's buffer, so that buffer must stay alive while they are
 * used. packetize_h264 drops units that carry no picture data, joins an SPS and the PPS behind it
 * into one STAP-A, and sends the rest whole or as FU-A fragments. Payloads come out in stream
 * order as copies.
 */
#include "rtc/rtp/h264_packetizer.h"

#include <algorithm>

namespace sorvan::rtc::rtp {
namespace {

constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalAud = 9;
constexpr uint8_t kNalFiller = 12;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;

// Needs a non-empty unit, which split_annex_b provides by leaving empty ones out.
uint8_t nal_type(std::span<const uint8_t> nal) {
  return nal[0] & 0x1F;
}

// Position of the next 00 00 01 at or after `from`, or `size`.
size_t find_start_code(std::span<const uint8_t> s, size_t from) {
  for (size_t i = from; i + 2 < s.size(); ++i) {
    // An octet above 1 cannot belong to a start code, so the search resumes behind it, three
    // positions on.
    if (s[i + 2] > 1) {
      i += 2;  // no start code can end before i + 3
      continue;
    }
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i;
  }
  return s.size();
}

void fragment(std::span<const uint8_t> nal, size_t budget, std::vector<MediaPayload>& out) {
  // The NAL header is not sent as such: its F and NRI bits go into this indicator and its type
  // into each FU header, from which the receiver rebuilds it.
  const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kFuA);
  const uint8_t type = nal_type(nal);
  auto body = nal.subspan(1);
  // Two octets of each payload go to the FU headers: 2500 octets with a budget of 1200 give pieces
  // of 1198, 1198 and 103.
  const size_t chunk = budget - 2;
  bool first = true;
  while (!body.empty()) {
    const size_t n = std::min(chunk, body.size());
    const bool last = n == body.size();
    MediaPayload p;
    p.bytes.reserve(2 + n);
    p.bytes.push_back(indicator);
    // 0x80 marks the first fragment and 0x40 the last. Units that come here exceed the budget, so
    // there are at least two pieces and no payload has both bits.
    p.bytes.push_back(static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
    p.bytes.insert(p.bytes.end(), body.begin(), body.begin() + n);
    out.push_back(std::move(p));
    body = body.subspan(n);
    first = false;
  }
}

void single_or_fragments(std::span<const uint8_t> nal, size_t budget,
                         std::vector<MediaPayload>& out) {
  if (nal.size() <= budget) {
    out.push_back({{nal.begin(), nal.end()}, false});
  } else {
    fragment(nal, budget, out);
  }
}

}  // namespace

std::vector<std::span<const uint8_t>> split_annex_b(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  // Octets before the first start code are ignored; a stream without one gives no units.
  size_t start = find_start_code(stream, 0);
  while (start < stream.size()) {
    const size_t begin = start + 3;
    const size_t next = find_start_code(stream, begin);
    size_t end = next;
    // Zeros before the next start code belong to it (4-byte start codes, trailing_zero_8bits).
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    start = next;
  }
  return units;
}

std::vector<MediaPayload> packetize_h264(std::span<const uint8_t> access_unit,
                                         size_t payload_budget) {
  // Room for the two FU-A octets and one of data; with less, the chunk size in fragment would be 0
  // or wrap around.
  const size_t budget = std::max<size_t>(payload_budget, 3);
  std::vector<std::span<const uint8_t>> units;
  for (auto nal : split_annex_b(access_unit)) {
    const uint8_t type = nal_type(nal);
    // Dropped before pairing, so that a delimiter between an SPS and its PPS does not keep them
    // apart.
    if (type == kNalAud || type == kNalFiller) continue;
    units.push_back(nal);
  }

  std::vector<MediaPayload> out;
  for (size_t i = 0; i < units.size(); ++i) {
    const auto nal = units[i];
    // Parameter sets travel together so that the decoder has both before the picture.
    if (nal_type(nal) == kNalSps && i + 1 < units.size() && nal_type(units[i + 1]) == kNalPps) {
      const auto pps = units[i + 1];
      // One header octet, then a two-octet size before each unit: an SPS of 20 and a PPS of 4 make
      // 29. If that exceeds the budget, both are sent separately.
      const size_t stap_size = 1 + 2 + nal.size() + 2 + pps.size();
      if (stap_size <= budget && nal.size() <= 0xFFFF && pps.size() <= 0xFFFF) {
        MediaPayload p;
        p.bytes.reserve(stap_size);
        const uint8_t f = (nal[0] | pps[0]) & 0x80;
        const uint8_t nri = std::max(nal[0] & 0x60, pps[0] & 0x60);
        p.bytes.push_back(static_cast<uint8_t>(f | nri | kStapA));
        for (auto unit : {nal, pps}) {
          p.bytes.push_back(static_cast<uint8_t>(unit.size() >> 8));
          p.bytes.push_back(static_cast<uint8_t>(unit.size()));
          p.bytes.insert(p.bytes.end(), unit.begin(), unit.end());
        }
        out.push_back(std::move(p));
        // Skips the PPS just packed; the loop's own increment then moves past it.
        ++i;
        continue;
      }
    }
    single_or_fragments(nal, budget, out);
  }
  // The marker tells the receiver that the access unit is complete, so it goes on the last payload
  // alone.
  if (!out.empty()) out.back().marker = true;
  return out;
}

}  // namespace sorvan::rtc::rtp
