// Encoder output to RTP payloads: whatever the byte stream holds, every payload fits the budget
// and a receiver that follows RFC 6184 gets back exactly the NAL units that were sent.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "rtc/rtp/h264_packetizer.h"
#include "video/nal_stats.h"

namespace rtp = sorvan::rtc::rtp;

namespace {

using Unit = std::vector<uint8_t>;

// The receiver's side: single NAL units, STAP-A and FU-A (packetization-mode 1).
std::vector<Unit> depacketize(const std::vector<rtp::MediaPayload>& payloads) {
  std::vector<Unit> units;
  Unit fragmented;
  bool in_fragment = false;
  for (const auto& payload : payloads) {
    const auto& b = payload.bytes;
    SORVAN_FUZZ_CHECK(!b.empty());
    const uint8_t type = b[0] & 0x1F;
    if (type == 24) {
      SORVAN_FUZZ_CHECK(!in_fragment);
      size_t at = 1;
      while (at < b.size()) {
        SORVAN_FUZZ_CHECK(at + 2 <= b.size());
        const size_t length = size_t{b[at]} << 8 | b[at + 1];
        SORVAN_FUZZ_CHECK(length > 0 && at + 2 + length <= b.size());
        units.emplace_back(b.begin() + static_cast<ptrdiff_t>(at + 2),
                           b.begin() + static_cast<ptrdiff_t>(at + 2 + length));
        at += 2 + length;
      }
    } else if (type == 28) {
      SORVAN_FUZZ_CHECK(b.size() > 2);
      const bool start = b[1] & 0x80;
      const bool end = b[1] & 0x40;
      SORVAN_FUZZ_CHECK(start != in_fragment);
      if (start) fragmented = {static_cast<uint8_t>((b[0] & 0xE0) | (b[1] & 0x1F))};
      fragmented.insert(fragmented.end(), b.begin() + 2, b.end());
      in_fragment = !end;
      if (end) units.push_back(std::move(fragmented));
    } else {
      SORVAN_FUZZ_CHECK(!in_fragment);
      units.push_back(b);
    }
  }
  SORVAN_FUZZ_CHECK(!in_fragment);
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  const size_t budget = input.u16() % 1500;
  const auto stream = input.rest();

  sorvan::video::NalStats stats;
  sorvan::video::count_nal_units(stream, stats);

  const auto payloads = rtp::packetize_h264(stream, budget);
  for (size_t i = 0; i < payloads.size(); ++i) {
    SORVAN_FUZZ_CHECK(payloads[i].bytes.size() <= std::max<size_t>(budget, 3));
    SORVAN_FUZZ_CHECK(payloads[i].marker == (i + 1 == payloads.size()));
  }

  std::vector<Unit> sent;
  for (const auto nal : rtp::split_annex_b(stream)) {
    SORVAN_FUZZ_CHECK(!nal.empty());
    const uint8_t type = nal[0] & 0x1F;
    // Types 24-29 name the RTP aggregation forms; an encoder never writes them into a stream.
    if (type >= 24 && type <= 29) return 0;
    if (type == 9 || type == 12) continue;  // delimiters and filler are not sent
    sent.emplace_back(nal.begin(), nal.end());
  }
  SORVAN_FUZZ_CHECK(depacketize(payloads) == sent);
  return 0;
}
