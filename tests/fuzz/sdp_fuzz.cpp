// Any text as an SDP: parse gives a description or an error naming the line; a description
// written out reads back to the same description and the same text.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "rtc/sdp/session_description.h"

namespace sdp = sorvan::rtc::sdp;

namespace {

bool same_attributes(const std::vector<sdp::Attribute>& a, const std::vector<sdp::Attribute>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

bool same_other_lines(const std::vector<sdp::OtherLine>& a, const std::vector<sdp::OtherLine>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].type != b[i].type || a[i].value != b[i].value) return false;
  }
  return true;
}

// Equal apart from line numbers; a description without t= is written with "t=0 0".
bool same_description(const sdp::SessionDescription& a, const sdp::SessionDescription& b) {
  const auto timings = a.timings.empty() ? std::vector<std::string>{"0 0"} : a.timings;
  if (a.version != b.version || a.origin != b.origin || a.session_name != b.session_name ||
      !same_other_lines(a.other_lines, b.other_lines) || a.connection != b.connection ||
      a.bandwidths != b.bandwidths || timings != b.timings ||
      !same_attributes(a.attributes, b.attributes) || a.media.size() != b.media.size()) {
    return false;
  }
  for (size_t i = 0; i < a.media.size(); ++i) {
    const auto& x = a.media[i];
    const auto& y = b.media[i];
    if (x.media != y.media || x.port != y.port || x.protocol != y.protocol ||
        x.formats != y.formats || x.connection != y.connection || x.bandwidths != y.bandwidths ||
        !same_other_lines(x.other_lines, y.other_lines) ||
        !same_attributes(x.attributes, y.attributes)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = sorvan::fuzz::as_text({data, size});
  const auto parsed = sdp::parse(text);
  if (!parsed) {
    const auto& error = parsed.error();
    SORVAN_FUZZ_CHECK(!error.reason.empty());
    SORVAN_FUZZ_CHECK(!error.diagnostic().empty());
    // The quoted line is shortened and printable, whatever the input held.
    SORVAN_FUZZ_CHECK(error.text.size() <= 83);
    for (const char c : error.text) {
      SORVAN_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    return 0;
  }
  for (const auto& section : parsed->media) {
    (void)section.value_of("mid");
    (void)section.all("rtpmap");
  }

  const std::string written = sdp::write(*parsed);
  const auto again = sdp::parse(written);
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(same_description(*parsed, *again));
  SORVAN_FUZZ_CHECK(sdp::write(*again) == written);
  return 0;
}
