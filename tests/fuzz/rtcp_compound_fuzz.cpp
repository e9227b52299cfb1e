// RTCP compound datagrams from the peer: the framing is checked as a whole, bodies one by one;
// every packet read writes back to bytes that read the same.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <variant>

#include "fuzz_input.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtcp/writer.h"
#include "rtc/rtp/send_history.h"
#include "session/bitrate_controller.h"

namespace rtcp = sorvan::rtc::rtcp;
namespace rtp = sorvan::rtc::rtp;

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

// What the sender does with the feedback: NACKed numbers looked up for retransmission, REMB
// rates taken as estimates. Neither reads outside what it holds or leaves its bounds.
void consume(const rtcp::CompoundPackets& compound) {
  static const rtp::SendHistory history = [] {
    rtp::SendHistory h(1024);
    rtp::Packet p;
    p.payload = {1, 2, 3};
    for (uint32_t s = 60000; s < 60000 + 3000; ++s) {
      p.sequence_number = static_cast<uint16_t>(s);
      h.store(p, sorvan::base::Instant{});
    }
    return h;
  }();
  constexpr uint32_t kConfigured = 6'000'000;
  sorvan::session::BitrateController controller(
      kConfigured, std::make_shared<std::atomic<uint32_t>>(kConfigured));
  auto now = sorvan::base::Instant{} + std::chrono::hours(1);
  for (const auto& packet : compound.packets) {
    if (const auto* nack = std::get_if<rtcp::Nack>(&packet)) {
      for (const uint16_t s : nack->sequence_numbers) {
        if (const auto* found = history.find(s)) SORVAN_FUZZ_CHECK(found->sequence_number == s);
      }
    } else if (const auto* remb = std::get_if<rtcp::Remb>(&packet)) {
      controller.record_sent(now, 50'000);
      controller.handle_estimate(static_cast<double>(remb->bitrate_bps), now);
      SORVAN_FUZZ_CHECK(controller.target() <= kConfigured);
      now += std::chrono::milliseconds(100);
    }
  }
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
  consume(*compound);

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
