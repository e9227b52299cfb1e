// SRTP and SRTCP from the peer: anything that was not protected under the session's key is
// refused with an error; what we protect comes back unchanged on the other side.

#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "rtc/rtcp/parser.h"
#include "rtc/rtp/packet.h"
#include "rtc/srtp/session.h"

namespace srtp = sorvan::rtc::srtp;
using sorvan::rtc::dtls::SrtpProfile;

namespace {

// The key bytes depend only on their index (11, 48, 85, and at index 7 270 wraps to 14), so an
// outbound and an inbound session of one profile share a key and can read each other's packets.
srtp::Session make_session(SrtpProfile profile, srtp::Direction direction) {
  const auto sizes = sorvan::rtc::dtls::key_sizes(profile);
  // Key and salt go in as one buffer, whose length depends on the profile.
  std::vector<uint8_t> key_salt(sizes.key + sizes.salt);
  for (size_t i = 0; i < key_salt.size(); ++i) key_salt[i] = static_cast<uint8_t>(i * 37 + 11);
  auto session = srtp::Session::create(profile, key_salt, direction);
  SORVAN_FUZZ_CHECK(session.has_value());
  return std::move(*session);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sorvan::fuzz::Input input({data, size});
  // The low bit of the first byte picks the profile, and what follows is the packet, so one
  // input's packet can be tried under either by changing that bit.
  const auto profile =
      (input.byte() & 1) ? SrtpProfile::aead_aes_128_gcm : SrtpProfile::aes128_cm_sha1_80;
  const auto bytes = input.rest();

  {
    // A refused packet leaves no trace in the session, so one session serves every input.
    static auto inbound_cm = make_session(SrtpProfile::aes128_cm_sha1_80, srtp::Direction::inbound);
    static auto inbound_gcm = make_session(SrtpProfile::aead_aes_128_gcm, srtp::Direction::inbound);
    auto& inbound = profile == SrtpProfile::aead_aes_128_gcm ? inbound_gcm : inbound_cm;
    const auto rtp = inbound.unprotect_rtp(bytes);
    // Acceptance would take an authentication tag made with this session's key, so arbitrary bytes
    // have to be refused, with a reason given.
    SORVAN_FUZZ_CHECK(!rtp.has_value() && !rtp.error().empty());
    const auto rtcp = inbound.unprotect_rtcp(bytes);
    SORVAN_FUZZ_CHECK(!rtcp.has_value() && !rtcp.error().empty());
  }

  if (sorvan::rtc::rtp::parse(bytes)) {
    // New sessions for each input keep packet counters and replay state from carrying over;
    // otherwise a sequence number seen in an earlier input could be refused as a replay.
    auto outbound = make_session(profile, srtp::Direction::outbound);
    auto inbound = make_session(profile, srtp::Direction::inbound);
    const auto protected_rtp = outbound.protect_rtp(bytes);
    // Protection may be refused, and then there is nothing to compare.
    if (protected_rtp) {
      const auto back = inbound.unprotect_rtp(*protected_rtp);
      SORVAN_FUZZ_CHECK(back.has_value());
      // The four-iterator form also compares lengths, so a leftover tag byte would fail here.
      SORVAN_FUZZ_CHECK(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
    }
  }
  // SRTCP leaves the first 8 bytes, header and sender SSRC, unencrypted, so a shorter packet is
  // not tried. A BYE without sources, for instance, is only 4 bytes.
  if (bytes.size() >= 8 && sorvan::rtc::rtcp::parse_compound(bytes)) {
    auto outbound = make_session(profile, srtp::Direction::outbound);
    auto inbound = make_session(profile, srtp::Direction::inbound);
    const auto protected_rtcp = outbound.protect_rtcp(bytes);
    if (protected_rtcp) {
      const auto back = inbound.unprotect_rtcp(*protected_rtcp);
      SORVAN_FUZZ_CHECK(back.has_value());
      SORVAN_FUZZ_CHECK(std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()));
    }
  }
  return 0;
}
