// RTCP compound datagrams from the peer: the framing is checked as a whole, bodies one by one;
// every packet read writes back to bytes that read the same.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <variant>

#include "fuzz_input.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/writer.h"

namespace rtcp = sorvan::rtc::rtcp;

namespace {

std::vector<uint16_t> sorted_unique(std::vector<uint16_t> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The writer groups NACKed numbers into PID + BLP pairs, so order and repeats are not kept,
// and a REMB rate past 64 bits (read as the largest one) is written as the largest it can carry.
bool same_packet(const rtcp::Packet& read, const rtcp::Packet& reread) {
  if (read.index() != reread.index()) return false;
  if (const auto* a = std::get_if<rtcp::Nack>(&read)) {
    const auto& b = std::get<rtcp::Nack>(reread);
    return a->sender_ssrc == b.sender_ssrc && a->media_ssrc == b.media_ssrc &&
           sorted_unique(a->sequence_numbers) == sorted_unique(b.sequence_numbers);
  }
  if (const auto* a = std::get_if<rtcp::Remb>(&read)) {
    const auto& b = std::get<rtcp::Remb>(reread);
    const bool saturated = a->bitrate_bps == std::numeric_limits<uint64_t>::max();
    return a->sender_ssrc == b.sender_ssrc && a->ssrcs == b.ssrcs &&
           (saturated ? b.bitrate_bps >= (uint64_t{0x3FFFF} << 46)
                      : a->bitrate_bps == b.bitrate_bps);
  }
  return read == reread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  (void)rtcp::is_rtcp(datagram);
  const auto compound = rtcp::parse_compound(datagram);
  if (!compound) {
    SORVAN_FUZZ_CHECK(!compound.error().empty());
    return 0;
  }

  std::vector<uint8_t> written;
  for (const auto& packet : compound->packets) rtcp::write(packet, written);
  if (compound->packets.empty()) return 0;
  const auto again = rtcp::parse_compound(written);
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(again->skipped == 0);
  SORVAN_FUZZ_CHECK(again->packets.size() == compound->packets.size());
  for (size_t i = 0; i < again->packets.size(); ++i) {
    SORVAN_FUZZ_CHECK(same_packet(compound->packets[i], again->packets[i]));
  }
  SORVAN_FUZZ_CHECK(rtcp::is_rtcp(written));
  return 0;
}
