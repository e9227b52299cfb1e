#include "rtc/sdp/answer.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "rtc/sdp/text_fields.h"

namespace sorvan::rtc::sdp {
namespace {

struct Rtpmap {
  std::string name;
  uint32_t clock_rate = 0;
  uint8_t channels = 1;
};

// The formats of one answer section, read from its rtpmap, fmtp and rtcp-fb lines.
struct AnswerFormats {
  std::map<uint8_t, Rtpmap> rtpmaps;
  std::map<uint8_t, std::string> fmtps;
  std::map<int, Feedback> feedback;  // -1 for "*"
};

constexpr int kAnyPayloadType = -1;

Error error_at(const Attribute& a, std::string reason) {
  std::string text = "a=" + a.name;
  if (a.value) text += ":" + *a.value;
  if (text.size() > 80) text = text.substr(0, 80) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return Error{a.line, a.line ? text : "", std::move(reason)};
}

Error error_at(const MediaSection& m, std::string reason) {
  std::string text = fmt::format("m={} {} {}", m.media, m.port, m.protocol);
  if (text.size() > 80) text = text.substr(0, 80) + "...";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return Error{m.line, m.line ? text : "", std::move(reason)};
}

Error error(std::string reason) {
  return Error{0, "", std::move(reason)};
}

// A payload type that may appear on the wire: 0-127, and never 64-95 where it would be taken
// for RTCP under rtcp-mux (RFC 5761 §4).
std::optional<uint8_t> usable_payload_type(std::string_view text) {
  const auto pt = fields::parse_number<uint8_t>(text, 127);
  if (!pt || (*pt >= 64 && *pt <= 95)) return std::nullopt;
  return pt;
}

// "96 rest" → 96 and "rest".
std::optional<std::pair<uint8_t, std::string_view>> payload_type_prefix(const Attribute& a) {
  if (!a.value) return std::nullopt;
  const std::string_view v = fields::trim(*a.value);
  const size_t space = v.find_first_of(" \t");
  const auto pt_text = v.substr(0, space);
  const auto pt = fields::parse_number<uint8_t>(pt_text, 127);
  if (!pt) return std::nullopt;
  return std::pair{
      *pt, space == std::string_view::npos ? std::string_view() : fields::trim(v.substr(space))};
}

AnswerFormats read_formats(const MediaSection& m, std::vector<Error>& ignored) {
  AnswerFormats f;
  for (const auto* a : m.all("rtpmap")) {
    const auto pt = payload_type_prefix(*a);
    if (!pt) {
      ignored.push_back(error_at(*a, "rtpmap without a payload type"));
      continue;
    }
    const auto parts = fields::split(pt->second, '/');
    Rtpmap r;
    r.name = std::string(fields::trim(parts[0]));
    // A missing or unreadable clock rate reads as 0, which is refused like a written 0; a plain
    // number (not an optional) also keeps g++ at -Os from a false maybe-uninitialized warning.
    const uint32_t clock =
        parts.size() > 1 ? fields::parse_number<uint32_t>(parts[1]).value_or(0) : 0;
    const auto channels = parts.size() > 2 ? fields::parse_number<uint8_t>(parts[2]) : uint8_t{1};
    if (r.name.empty() || clock == 0 || !channels || *channels == 0 || parts.size() > 3) {
      ignored.push_back(error_at(*a, "rtpmap is not <name>/<clock rate>[/<channels>]"));
      continue;
    }
    r.clock_rate = clock;
    r.channels = *channels;
    f.rtpmaps[pt->first] = std::move(r);
  }
  for (const auto* a : m.all("fmtp")) {
    const auto pt = payload_type_prefix(*a);
    if (!pt) {
      ignored.push_back(error_at(*a, "fmtp without a payload type"));
      continue;
    }
    f.fmtps[pt->first] = std::string(pt->second);
  }
  for (const auto* a : m.all("rtcp-fb")) {
    if (!a->value) continue;
    const auto tokens = fields::split_spaces(*a->value);
    if (tokens.size() < 2) continue;
    int pt = kAnyPayloadType;
    if (tokens[0] != "*") {
      const auto n = fields::parse_number<uint8_t>(tokens[0], 127);
      if (!n) {
        ignored.push_back(error_at(*a, "rtcp-fb without a payload type"));
        continue;
      }
      pt = *n;
    }
    auto& fb = f.feedback[pt];
    const std::string_view param = tokens.size() > 2 ? tokens[2] : std::string_view();
    if (tokens[1] == "nack" && param.empty()) fb.nack = true;
    if (tokens[1] == "nack" && param == "pli") fb.pli = true;
    if (tokens[1] == "ccm" && param == "fir") fb.fir = true;
    if (tokens[1] == "transport-cc") fb.transport_cc = true;
    if (tokens[1] == "goog-remb") fb.remb = true;
    if (tokens[1] == "rrtr") fb.rrtr = true;
  }
  return f;
}

Feedback both(const Feedback& a, const Feedback& b) {
  return {a.nack && b.nack, a.pli && b.pli,  a.fir && b.fir, a.transport_cc && b.transport_cc,
          a.remb && b.remb, a.rrtr && b.rrtr};
}
Feedback either(const Feedback& a, const Feedback& b) {
  return {a.nack || b.nack, a.pli || b.pli,  a.fir || b.fir, a.transport_cc || b.transport_cc,
          a.remb || b.remb, a.rrtr || b.rrtr};
}

// profile_idc and profile-iop decide what a decoder must handle; the level may differ when
// level-asymmetry-allowed is in force, and every answer here says 3.1 anyway.
bool h264_matches(const CodecParameters& offered, std::string_view answer_fmtp) {
  const auto mode = [](std::string_view fmtp) {
    return fmtp_value(fmtp, "packetization-mode").value_or("0");
  };
  const auto profile = [](std::string_view fmtp) {
    // RFC 6184 §8.1: absent means 42000A, Baseline.
    auto id = fmtp_value(fmtp, "profile-level-id").value_or("42000a");
    return fields::to_lower(id.substr(0, std::min<size_t>(id.size(), 4)));
  };
  return mode(offered.fmtp) == mode(answer_fmtp) && profile(offered.fmtp) == profile(answer_fmtp);
}

const CodecParameters* matching_offer(const SendSection& offered, const Rtpmap& r,
                                      std::string_view fmtp) {
  for (const auto& c : offered.codecs) {
    if (!fields::iequals(c.name, r.name) || c.clock_rate != r.clock_rate) continue;
    if (offered.kind == MediaKind::audio && c.channels != r.channels) continue;
    if (is_h264(c) && !h264_matches(c, fmtp)) continue;
    return &c;
  }
  return nullptr;
}

std::optional<uint8_t> rtx_for(const AnswerFormats& f, const std::vector<uint8_t>& formats,
                               uint8_t pt, uint32_t clock_rate) {
  for (uint8_t candidate : formats) {
    const auto r = f.rtpmaps.find(candidate);
    if (r == f.rtpmaps.end() || !fields::iequals(r->second.name, "rtx")) continue;
    if (r->second.clock_rate != clock_rate) continue;
    const auto fmtp = f.fmtps.find(candidate);
    if (fmtp == f.fmtps.end()) continue;
    if (fmtp_value(fmtp->second, "apt") == std::to_string(pt)) return candidate;
  }
  return std::nullopt;
}

void read_extensions(const std::vector<const Attribute*>& extmaps, const rtp::ExtensionIds& offered,
                     rtp::ExtensionIds& out, std::vector<Error>& ignored) {
  for (const auto* a : extmaps) {
    const auto tokens = fields::split_spaces(a->text());
    if (tokens.size() < 2) {
      ignored.push_back(error_at(*a, "extmap is not <id> <uri>"));
      continue;
    }
    const auto id_parts = fields::split(tokens[0], '/');
    const auto id = fields::parse_number<uint8_t>(id_parts[0], 255);
    if (!id || *id == 0) {
      ignored.push_back(error_at(*a, "extmap id is not a number from 1 to 255"));
      continue;
    }
    if (id_parts.size() > 1 && id_parts[1] == "inactive") continue;
    const auto uri = tokens[1];
    if (uri == rtp::kMidUri && offered.mid) out.mid = *id;
    if (uri == rtp::kTransportCcUri && offered.transport_cc) out.transport_cc = *id;
    if (uri == rtp::kAbsSendTimeUri && offered.abs_send_time) out.abs_send_time = *id;
  }
}

std::vector<uint8_t> format_numbers(const MediaSection& m, std::vector<Error>& ignored) {
  std::vector<uint8_t> out;
  for (const auto& text : m.formats) {
    const auto pt = usable_payload_type(text);
    if (!pt) {
      ignored.push_back(
          error_at(m, fmt::format("format \"{}\" is not a usable payload type", text)));
      continue;
    }
    out.push_back(*pt);
  }
  return out;
}

std::expected<NegotiatedSection, Error> negotiate_section(const SendSection& offered,
                                                          const rtp::ExtensionIds& offered_ids,
                                                          const SessionDescription& answer,
                                                          const MediaSection& m,
                                                          std::vector<Error>& ignored) {
  NegotiatedSection out;
  out.mid = offered.mid;
  out.kind = offered.kind;
  out.ssrc = offered.ssrc;
  out.rtx_ssrc = offered.rtx_ssrc;
  if (m.media != media_kind_name(offered.kind)) {
    return std::unexpected(error_at(m, fmt::format("the offer's section {} is {}", offered.mid,
                                                   media_kind_name(offered.kind))));
  }
  if (const auto* mid = m.find("mid"); mid && mid->text() != offered.mid) {
    return std::unexpected(error_at(*mid, fmt::format("the offer's mid here is {}", offered.mid)));
  }
  if (m.port == 0) {
    out.rejected = true;
    return out;
  }
  // Our sections only send: the answer may receive (recvonly, or sendrecv from a lax peer) or
  // decline (inactive); sending towards us is a broken answer.
  if (const auto* a = m.find("sendonly")) {
    return std::unexpected(error_at(*a, "answer to a send-only section cannot send"));
  }
  if (m.has("inactive")) {
    out.rejected = true;
    return out;
  }

  const AnswerFormats formats = read_formats(m, ignored);
  const auto numbers = format_numbers(m, ignored);
  for (uint8_t pt : numbers) {
    const auto r = formats.rtpmaps.find(pt);
    if (r == formats.rtpmaps.end()) {
      ignored.push_back(error_at(m, fmt::format("format {} has no rtpmap", pt)));
      continue;
    }
    if (fields::iequals(r->second.name, "rtx")) continue;
    const auto fmtp_it = formats.fmtps.find(pt);
    const std::string fmtp = fmtp_it == formats.fmtps.end() ? "" : fmtp_it->second;
    const auto* match = matching_offer(offered, r->second, fmtp);
    if (!match) {
      ignored.push_back(error_at(m, fmt::format("format {} ({}/{}) was not offered", pt,
                                                r->second.name, r->second.clock_rate)));
      continue;
    }
    CodecParameters c;
    c.payload_type = pt;
    c.name = match->name;
    c.clock_rate = match->clock_rate;
    c.channels = match->channels;
    c.fmtp = fmtp;
    if (match->rtx_payload_type) c.rtx_payload_type = rtx_for(formats, numbers, pt, c.clock_rate);
    Feedback answered;
    if (auto fb = formats.feedback.find(pt); fb != formats.feedback.end()) answered = fb->second;
    if (auto fb = formats.feedback.find(kAnyPayloadType); fb != formats.feedback.end()) {
      answered = either(answered, fb->second);
    }
    c.feedback = both(match->feedback, answered);
    out.codecs.push_back(std::move(c));
  }
  if (out.codecs.empty()) {
    return std::unexpected(error_at(m, "the answer accepts none of the offered formats"));
  }

  auto extmaps = answer.all("extmap");
  const auto media_extmaps = m.all("extmap");
  extmaps.insert(extmaps.end(), media_extmaps.begin(), media_extmaps.end());
  read_extensions(extmaps, offered_ids, out.extensions, ignored);
  return out;
}

// The section's attribute, else the session's.
const Attribute* section_or_session(const MediaSection& m, const SessionDescription& d,
                                    std::string_view name) {
  if (const auto* a = m.find(name)) return a;
  return d.find(name);
}

void read_candidates(const std::vector<const Attribute*>& lines, NegotiatedAnswer& out) {
  for (const auto* a : lines) {
    auto c = parse_candidate(a->text());
    if (!c) {
      out.ignored.push_back(error_at(*a, c.error()));
      continue;
    }
    const bool seen =
        std::any_of(out.candidates.begin(), out.candidates.end(), [&](const Candidate& o) {
          return o.address == c->address && o.port == c->port && o.transport == c->transport &&
                 o.component == c->component;
        });
    if (!seen) out.candidates.push_back(std::move(*c));
  }
}

}  // namespace

std::expected<NegotiatedAnswer, Error> accept_answer(const Offer& offer,
                                                     const SessionDescription& answer) {
  const auto& sections = offer.parameters.sections;
  if (answer.media.size() != sections.size()) {
    return std::unexpected(error(fmt::format("the answer has {} media sections, the offer {}",
                                             answer.media.size(), sections.size())));
  }
  NegotiatedAnswer out;
  for (size_t i = 0; i < sections.size(); ++i) {
    auto s = negotiate_section(sections[i], offer.parameters.extensions, answer, answer.media[i],
                               out.ignored);
    if (!s) return std::unexpected(s.error());
    out.sections.push_back(std::move(*s));
  }

  const MediaSection* first = nullptr;
  std::vector<std::string> accepted_mids;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (out.sections[i].rejected) continue;
    if (!first) first = &answer.media[i];
    accepted_mids.push_back(out.sections[i].mid);
  }
  if (!first) return std::unexpected(error("the answer rejects every media section"));

  // Several sections share our one transport only when the answer bundles them.
  if (accepted_mids.size() > 1) {
    bool bundled = false;
    for (const auto* group : answer.all("group")) {
      const auto tokens = fields::split_spaces(group->text());
      if (tokens.empty() || tokens[0] != "BUNDLE") continue;
      bundled =
          std::all_of(accepted_mids.begin(), accepted_mids.end(), [&](const std::string& mid) {
            return std::find(tokens.begin() + 1, tokens.end(), mid) != tokens.end();
          });
      if (bundled) break;
    }
    if (!bundled) return std::unexpected(error("the answer does not bundle its accepted sections"));
  }

  const auto* ufrag = section_or_session(*first, answer, "ice-ufrag");
  const auto* pwd = section_or_session(*first, answer, "ice-pwd");
  if (!ufrag || fields::trim(ufrag->text()).empty()) {
    return std::unexpected(error_at(*first, "the answer has no a=ice-ufrag"));
  }
  if (!pwd || fields::trim(pwd->text()).empty()) {
    return std::unexpected(error_at(*first, "the answer has no a=ice-pwd"));
  }
  out.ice_ufrag = std::string(fields::trim(ufrag->text()));
  out.ice_pwd = std::string(fields::trim(pwd->text()));
  out.ice_lite = answer.has("ice-lite") || first->has("ice-lite");

  const auto* fingerprint = section_or_session(*first, answer, "fingerprint");
  if (!fingerprint) return std::unexpected(error_at(*first, "the answer has no a=fingerprint"));
  auto parsed = parse_fingerprint(fingerprint->text());
  if (!parsed) return std::unexpected(error_at(*fingerprint, parsed.error()));
  out.fingerprint = std::move(*parsed);

  // RFC 4145 §4: an answer without a=setup is active.
  if (const auto* setup = section_or_session(*first, answer, "setup")) {
    const auto role = fields::trim(setup->text());
    if (role == "active") {
      out.setup = SetupRole::active;
    } else if (role == "passive") {
      out.setup = SetupRole::passive;
    } else {
      return std::unexpected(error_at(*setup, "an answer's setup must be active or passive"));
    }
  }

  if (!first->has("rtcp-mux")) {
    return std::unexpected(
        error_at(*first, "the answer refuses rtcp-mux, which the offer requires"));
  }

  read_candidates(answer.all("candidate"), out);
  out.end_of_candidates = answer.has("end-of-candidates");
  for (size_t i = 0; i < sections.size(); ++i) {
    if (out.sections[i].rejected) continue;
    read_candidates(answer.media[i].all("candidate"), out);
    out.end_of_candidates = out.end_of_candidates || answer.media[i].has("end-of-candidates");
  }
  return out;
}

std::expected<NegotiatedAnswer, Error> accept_answer(const Offer& offer,
                                                     std::string_view answer_text) {
  auto answer = parse(answer_text);
  if (!answer) return std::unexpected(answer.error());
  return accept_answer(offer, *answer);
}

}  // namespace sorvan::rtc::sdp
