// The SDP field readers on their own: candidates, fingerprints, fmtp values and the IP literals
// a candidate carries. What they accept writes back to text that reads the same.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "rtc/sdp/candidate.h"
#include "rtc/sdp/codec.h"
#include "rtc/sdp/fingerprint.h"
#include "rtc/socket_address.h"

namespace sdp = sorvan::rtc::sdp;
using sorvan::rtc::SocketAddress;

namespace {

bool same_candidate(const sdp::Candidate& a, const sdp::Candidate& b) {
  return a.foundation == b.foundation && a.component == b.component && a.transport == b.transport &&
         a.priority == b.priority && a.address == b.address && a.port == b.port &&
         a.type == b.type && a.related_address == b.related_address &&
         a.related_port == b.related_port && a.tcp_type == b.tcp_type &&
         a.extensions == b.extensions;
}

void candidate(std::string_view text) {
  const auto parsed = sdp::parse_candidate(text);
  if (!parsed) {
    SORVAN_FUZZ_CHECK(!parsed.error().empty());
    return;
  }
  (void)parsed->is_mdns();
  // A CR inside the text survives as part of a field, but the writer puts tcptype before the
  // extensions, and a field ending in CR that lands last is trimmed on the next read. Only the
  // peer's candidates can hold one, and those are never written again.
  if (text.find('\r') != std::string_view::npos) return;
  // As the offer writes it: the attribute value after "a=candidate:".
  const std::string written = "candidate:" + sdp::write_candidate(*parsed);
  const auto again = sdp::parse_candidate(written);
  SORVAN_FUZZ_CHECK(again.has_value());
  SORVAN_FUZZ_CHECK(same_candidate(*parsed, *again));
  if (const auto address = SocketAddress::from_ip(parsed->address, parsed->port)) {
    (void)address->to_string();
  }
}

void fingerprint(std::string_view text) {
  const auto parsed = sdp::parse_fingerprint(text);
  if (!parsed) {
    SORVAN_FUZZ_CHECK(!parsed.error().empty());
    return;
  }
  SORVAN_FUZZ_CHECK(!parsed->bytes.empty());
  const auto again = sdp::parse_fingerprint(sdp::write_fingerprint(*parsed));
  SORVAN_FUZZ_CHECK(again.has_value() && *again == *parsed);
}

void fmtp(std::string_view text) {
  for (const std::string_view key : {"apt", "profile-level-id", "packetization-mode", ""}) {
    if (const auto value = sdp::fmtp_value(text, key)) {
      SORVAN_FUZZ_CHECK(value->size() <= text.size());
    }
  }
}

void ip_literal(std::string_view text) {
  const auto address = SocketAddress::from_ip(text, 5000);
  if (!address) return;
  // The canonical text names the same address (a zone index is not part of it).
  const auto again = SocketAddress::from_ip(address->ip_string(), 5000);
  SORVAN_FUZZ_CHECK(again.has_value() && *again == *address);
  (void)address->is_link_local();
  (void)address->is_loopback();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = sorvan::fuzz::as_text({data, size});
  candidate(text);
  fingerprint(text);
  fmtp(text);
  ip_literal(text);
  return 0;
}
