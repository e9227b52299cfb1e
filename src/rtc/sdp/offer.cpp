/*
 * Turns the offer parameters into a session description and its text. make_offer drives the work:
 * the session-level lines come first, then one media section per SendSection, each adding its
 * transport, extension, codec and SSRC attributes. Attributes are appended in the order they are
 * to appear in the text, so moving a call here moves a line in the offer.
 */
#include "rtc/sdp/offer.h"

#include <fmt/format.h>

namespace sorvan::rtc::sdp {
namespace {

// The last field is the source line number; 0 says that the attribute was built here and not read
// from a text.
void add(std::vector<Attribute>& attributes, std::string name, std::string value) {
  attributes.push_back({std::move(name), std::move(value), 0});
}
void add_flag(std::vector<Attribute>& attributes, std::string name) {
  // The value is nullopt and not "", because an empty string would be written with a colon, as
  // "a=sendonly:".
  attributes.push_back({std::move(name), std::nullopt, 0});
}

// Every line starts with the payload type it belongs to. Two channels give "111 opus/48000/2"; one
// channel leaves the suffix out, as in "96 H264/90000".
void add_codec(std::vector<Attribute>& a, const CodecParameters& c) {
  const std::string pt = std::to_string(c.payload_type);
  add(a, "rtpmap",
      c.channels > 1 ? fmt::format("{} {}/{}/{}", pt, c.name, c.clock_rate, c.channels)
                     : fmt::format("{} {}/{}", pt, c.name, c.clock_rate));
  if (c.feedback.remb) add(a, "rtcp-fb", pt + " goog-remb");
  if (c.feedback.transport_cc) add(a, "rtcp-fb", pt + " transport-cc");
  if (c.feedback.fir) add(a, "rtcp-fb", pt + " ccm fir");
  if (c.feedback.nack) add(a, "rtcp-fb", pt + " nack");
  if (c.feedback.pli) add(a, "rtcp-fb", pt + " nack pli");
  if (c.feedback.rrtr) add(a, "rtcp-fb", pt + " rrtr");
  if (!c.fmtp.empty()) add(a, "fmtp", pt + " " + c.fmtp);
  // RTX is a format of its own, tied to its codec by apt: for 96 with RTX 97 the lines are "97
  // rtx/90000" and "97 apt=96". The clock rate is the codec's.
  if (c.rtx_payload_type) {
    const std::string rtx = std::to_string(*c.rtx_payload_type);
    add(a, "rtpmap", fmt::format("{} rtx/{}", rtx, c.clock_rate));
    add(a, "fmtp", fmt::format("{} apt={}", rtx, pt));
  }
}

// Called for the media SSRC and again for the RTX one. Both get the same cname and msid, which
// places them on the same track.
void add_ssrc(std::vector<Attribute>& a, uint32_t ssrc, const OfferParameters& p,
              const SendSection& s) {
  add(a, "ssrc", fmt::format("{} cname:{}", ssrc, p.cname));
  add(a, "ssrc", fmt::format("{} msid:{} {}", ssrc, p.stream_id, s.track_id));
}

MediaSection section(const OfferParameters& p, const SendSection& s, bool first) {
  MediaSection m;
  m.media = std::string(media_kind_name(s.kind));
  m.port = 9;
  m.protocol = "UDP/TLS/RTP/SAVPF";
  // Lists the same payload types that add_codec describes further down, each RTX type right after
  // its codec, as in "96 97". A codec added to one loop must be in the other.
  for (const auto& c : s.codecs) {
    m.formats.push_back(std::to_string(c.payload_type));
    if (c.rtx_payload_type) m.formats.push_back(std::to_string(*c.rtx_payload_type));
  }
  m.connection = "IN IP4 0.0.0.0";
  auto& a = m.attributes;
  add(a, "rtcp", "9 IN IP4 0.0.0.0");
  // Bundled: one transport, so the candidates go once, into the first section.
  if (first) {
    for (const auto& c : p.candidates) add(a, "candidate", write_candidate(c));
    add_flag(a, "end-of-candidates");
  }
  // Unlike the candidates, the credentials, fingerprint and setup role are repeated in each
  // section.
  add(a, "ice-ufrag", p.ice_ufrag);
  add(a, "ice-pwd", p.ice_pwd);
  add(a, "fingerprint", write_fingerprint(p.fingerprint));
  // Leaves the DTLS role to the answer, which picks active or passive.
  add(a, "setup", "actpass");
  add(a, "mid", s.mid);
  // An id of 0 means the extension is not offered, so its line is left out; the two below follow
  // the same rule.
  if (p.extensions.mid) add(a, "extmap", fmt::format("{} {}", p.extensions.mid, rtp::kMidUri));
  if (p.extensions.transport_cc) {
    add(a, "extmap", fmt::format("{} {}", p.extensions.transport_cc, rtp::kTransportCcUri));
  }
  if (p.extensions.abs_send_time) {
    add(a, "extmap", fmt::format("{} {}", p.extensions.abs_send_time, rtp::kAbsSendTimeUri));
  }
  add_flag(a, "sendonly");
  add(a, "msid", p.stream_id + " " + s.track_id);
  add_flag(a, "rtcp-mux");
  add_flag(a, "rtcp-mux-only");
  add_flag(a, "rtcp-rsize");
  for (const auto& c : s.codecs) add_codec(a, c);
  // The order within FID matters: the media SSRC comes first, then the one that retransmits it.
  if (s.rtx_ssrc) add(a, "ssrc-group", fmt::format("FID {} {}", s.ssrc, *s.rtx_ssrc));
  add_ssrc(a, s.ssrc, p, s);
  if (s.rtx_ssrc) add_ssrc(a, *s.rtx_ssrc, p, s);
  return m;
}

}  // namespace

SessionDescription build_offer_description(const OfferParameters& p) {
  SessionDescription d;
  d.origin = fmt::format("- {} 2 IN IP4 127.0.0.1", p.session_id);
  // The session name "-" and the timing "0 0" are the record's defaults. Appending piece by
  // piece, not `" " + mid`: g++ 12 at -O3 warns of an overlapping copy inside libstdc++ for
  // that form (-Wrestrict, a known false positive).
  std::string bundle = "BUNDLE";
  // These names must equal the a=mid values of the sections, in the same order. Sections "0" and
  // "1" give "BUNDLE 0 1".
  for (const auto& s : p.sections) {
    bundle += ' ';
    bundle += s.mid;
  }
  add(d.attributes, "group", bundle);
  add(d.attributes, "msid-semantic", " WMS " + p.stream_id);
  for (size_t i = 0; i < p.sections.size(); ++i) {
    d.media.push_back(section(p, p.sections[i], i == 0));
  }
  return d;
}

Offer make_offer(OfferParameters parameters) {
  Offer offer;
  // The description and text are built before the parameters are moved into the offer; after the
  // move they could no longer be read from here.
  offer.description = build_offer_description(parameters);
  offer.text = write(offer.description);
  offer.parameters = std::move(parameters);
  return offer;
}

}  // namespace sorvan::rtc::sdp
