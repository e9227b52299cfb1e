// RTP packets from the network (what a peer could send on our transport): parse, and what parse
// accepts survives serialize → parse, as an RTX packet too.

#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "rtc/rtp/header_extensions.h"
#include "rtc/rtp/packet.h"
#include "rtc/rtp/rtx.h"

namespace rtp = sorvan::rtc::rtp;

namespace {

bool same_packet(const rtp::Packet& a, const rtp::Packet& b) {
  if (a.marker != b.marker || a.payload_type != b.payload_type ||
      a.sequence_number != b.sequence_number || a.timestamp != b.timestamp || a.ssrc != b.ssrc ||
      a.csrcs != b.csrcs || a.payload != b.payload || a.padding != b.padding ||
      a.extensions.size() != b.extensions.size()) {
    return false;
  }
  for (size_t i = 0; i < a.extensions.size(); ++i) {
    if (a.extensions[i].id != b.extensions[i].id || a.extensions[i].data != b.extensions[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto packet = rtp::parse(std::span<const uint8_t>(data, size));
  if (!packet) {
    SORVAN_FUZZ_CHECK(!packet.error().empty());
    return 0;
  }
  SORVAN_FUZZ_CHECK(packet->payload_type <= 127 && packet->csrcs.size() <= 15);
  (void)rtp::mid(*packet, rtp::kDefaultExtensionIds);
  (void)rtp::transport_sequence(*packet, rtp::kDefaultExtensionIds);

  const auto bytes = rtp::serialize(*packet);
  SORVAN_FUZZ_CHECK(bytes.size() == rtp::serialized_size(*packet));
  const auto again = rtp::parse(bytes);
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(same_packet(*packet, *again));

  // Retransmitted and recovered, the packet is the original without its padding.
  rtp::RtxSender rtx(0xFEED'F00D, 7);
  const auto wrapped = rtp::parse(rtp::serialize(rtx.wrap(*packet, 97)));
  SORVAN_FUZZ_CHECK(wrapped.has_value());
  const auto recovered = rtp::unwrap_rtx(*wrapped, packet->payload_type, packet->ssrc);
  SORVAN_FUZZ_CHECK(recovered.has_value());
  auto expected = *packet;
  expected.padding = 0;
  SORVAN_FUZZ_CHECK(same_packet(expected, *recovered));
  return 0;
}
