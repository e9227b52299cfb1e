// The browser's answer to our offer, as the WHIP server relays it: any text is accepted or
// refused with an error; what is accepted keeps the rules the session relies on.

#include <algorithm>
#include <cstdint>

#include "fuzz_input.h"
#include "fuzz_offer.h"
#include "rtc/sdp/answer.h"
#include "rtc/sdp/offer.h"

namespace sdp = sorvan::rtc::sdp;

namespace {

// The cast makes bytes from 0x80 up count as printable: where char is signed, 0xC3 would otherwise
// compare as -61 and fail the lower bound. Empty text passes.
bool printable(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; });
}

// Both the refusal of a whole answer and the entries an accepted answer lists as ignored have to
// meet these rules.
void check_error(const sdp::Error& error) {
  SORVAN_FUZZ_CHECK(!error.reason.empty());
  SORVAN_FUZZ_CHECK(error.line != 0 || error.text.empty());
  SORVAN_FUZZ_CHECK(error.text.size() <= 83);
  SORVAN_FUZZ_CHECK(printable(error.text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sdp::Offer& offer = sorvan::fuzz::session_offer();
  const auto answer = sdp::accept_answer(offer, sorvan::fuzz::as_text({data, size}));
  if (!answer) {
    check_error(answer.error());
    return 0;
  }
  for (const auto& ignored : answer->ignored) check_error(ignored);

  SORVAN_FUZZ_CHECK(!answer->ice_ufrag.empty() && !answer->ice_pwd.empty());
  SORVAN_FUZZ_CHECK(!answer->fingerprint.bytes.empty());
  const auto& offered = offer.parameters.sections;
  // The loop below uses one index for both lists, so the counts have to match first.
  SORVAN_FUZZ_CHECK(answer->sections.size() == offered.size());
  bool any_accepted = false;
  for (size_t i = 0; i < offered.size(); ++i) {
    const auto& section = answer->sections[i];
    SORVAN_FUZZ_CHECK(section.mid == offered[i].mid && section.kind == offered[i].kind);
    // This comes before the rejected test, so a refused section also has to keep its mid, kind and
    // ssrc.
    SORVAN_FUZZ_CHECK(section.ssrc == offered[i].ssrc);
    if (section.rejected) continue;
    any_accepted = true;
    SORVAN_FUZZ_CHECK(!section.codecs.empty());
    for (const auto& codec : section.codecs) {
      // Payload types that RTCP demultiplexing under rtcp-mux would take are never used.
      SORVAN_FUZZ_CHECK(codec.payload_type <= 127);
      // With the marker bit set, these payload types look like RTCP packet types in the second
      // byte: 72 + 128 = 200, a sender report.
      SORVAN_FUZZ_CHECK(codec.payload_type < 64 || codec.payload_type > 95);
      // Only name and clock rate are compared, so a codec answered under another payload type
      // number still matches.
      const bool was_offered = std::any_of(
          offered[i].codecs.begin(), offered[i].codecs.end(), [&](const sdp::CodecParameters& o) {
            return o.name == codec.name && o.clock_rate == codec.clock_rate;
          });
      SORVAN_FUZZ_CHECK(was_offered);
    }
  }
  // An answer that rejects every section has to come back as an error, not as an accepted answer.
  SORVAN_FUZZ_CHECK(any_accepted);
  // Each pair is compared once. Candidates that differ only in other fields, such as priority,
  // still count as duplicates.
  for (size_t i = 0; i < answer->candidates.size(); ++i) {
    for (size_t k = i + 1; k < answer->candidates.size(); ++k) {
      const auto& a = answer->candidates[i];
      const auto& b = answer->candidates[k];
      SORVAN_FUZZ_CHECK(!(a.address == b.address && a.port == b.port &&
                          a.transport == b.transport && a.component == b.component));
    }
  }
  return 0;
}
