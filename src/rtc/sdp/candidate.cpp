/*
 * Converts one ICE candidate between its attribute text and the Candidate record. parse_candidate
 * reads eight fields by position, then the rest as name/value pairs, and stops at the first fault
 * with a plain reason that carries no line number. write_candidate puts the fixed fields back in
 * the order the parser reads them. No state is kept between calls.
 */
#include "rtc/sdp/candidate.h"

#include <fmt/format.h>

#include "rtc/sdp/text_fields.h"

namespace sorvan::rtc::sdp {

// The size test comes first because size() - 6 would wrap around for a shorter address. It also
// refuses a bare ".local", which has nothing before the suffix.
bool Candidate::is_mdns() const {
  return address.size() > 6 &&
         fields::iequals(std::string_view(address).substr(address.size() - 6), ".local");
}

std::string_view candidate_type_name(CandidateType type) {
  switch (type) {
    case CandidateType::host:
      return "host";
    case CandidateType::srflx:
      return "srflx";
    case CandidateType::prflx:
      return "prflx";
    case CandidateType::relay:
      return "relay";
  }
  return "host";
}

std::expected<Candidate, std::string> parse_candidate(std::string_view value) {
  value = fields::trim(value);
  if (value.starts_with("candidate:")) value.remove_prefix(10);
  const auto t = fields::split_spaces(value);
  // Guards the reads of t[0] to t[7] below: foundation, component, transport, priority, address,
  // port, "typ" and the type.
  if (t.size() < 8) return std::unexpected("candidate needs 8 fields up to its type");
  Candidate c;
  c.foundation = std::string(t[0]);
  // The bound of 256 still lets 0 through, so the next test refuses it separately.
  const auto component = fields::parse_number<uint16_t>(t[1], 256);
  if (!component || *component == 0)
    return std::unexpected("component is not a number from 1 to 256");
  c.component = *component;
  c.transport = fields::to_lower(t[2]);
  const auto priority = fields::parse_number<uint32_t>(t[3]);
  if (!priority) return std::unexpected("priority is not a 32-bit number");
  c.priority = *priority;
  c.address = std::string(t[4]);
  const auto port = fields::parse_number<uint16_t>(t[5]);
  if (!port) return std::unexpected("port is not a number from 0 to 65535");
  c.port = *port;
  if (t[6] != "typ") return std::unexpected("\"typ\" expected after the port");
  if (t[7] == "host") {
    c.type = CandidateType::host;
  } else if (t[7] == "srflx") {
    c.type = CandidateType::srflx;
  } else if (t[7] == "prflx") {
    c.type = CandidateType::prflx;
  } else if (t[7] == "relay") {
    c.type = CandidateType::relay;
  } else {
    return std::unexpected(fmt::format("unknown candidate type \"{}\"", t[7]));
  }
  // Walks the tail two tokens at a time. With 11 tokens, i = 8 takes tokens 8 and 9, then i = 10
  // finds no partner and the whole candidate fails. A repeated raddr, rport or tcptype overwrites
  // the earlier one, while repeated unknown names are all kept.
  for (size_t i = 8; i < t.size(); i += 2) {
    if (i + 1 >= t.size()) return std::unexpected(fmt::format("\"{}\" without a value", t[i]));
    const auto name = t[i];
    const auto v = t[i + 1];
    if (name == "raddr") {
      c.related_address = std::string(v);
    } else if (name == "rport") {
      const auto rport = fields::parse_number<uint16_t>(v);
      if (!rport) return std::unexpected("rport is not a number from 0 to 65535");
      c.related_port = *rport;
    } else if (name == "tcptype") {
      c.tcp_type = std::string(v);
    } else {
      c.extensions.emplace_back(std::string(name), std::string(v));
    }
  }
  return c;
}

std::string write_candidate(const Candidate& c) {
  std::string out = fmt::format("{} {} {} {} {} {} typ {}", c.foundation, c.component, c.transport,
                                c.priority, c.address, c.port, candidate_type_name(c.type));
  if (c.related_address) out += " raddr " + *c.related_address;
  if (c.related_port) out += fmt::format(" rport {}", *c.related_port);
  if (c.tcp_type) out += " tcptype " + *c.tcp_type;
  // Extensions go last, so a tcptype that was read after "generation 0" is written before it.
  for (const auto& [name, value] : c.extensions) out += " " + name + " " + value;
  return out;
}

}  // namespace sorvan::rtc::sdp
