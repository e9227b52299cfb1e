#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvan::rtc::sdp {

enum class CandidateType { host, srflx, prflx, relay };

// An ICE candidate as "a=candidate:" carries it (RFC 8839 §5.1).
struct Candidate {
  std::string foundation;
  uint16_t component = 1;
  std::string transport = "udp";  // lower case
  uint32_t priority = 0;
  std::string address;  // an IPv4/IPv6 literal, or an mDNS name ending in ".local"
  uint16_t port = 0;
  CandidateType type = CandidateType::host;
  std::optional<std::string> related_address;
  std::optional<uint16_t> related_port;
  std::optional<std::string> tcp_type;
  // Everything after the known fields, as name/value pairs in order (generation, ufrag, ...).
  std::vector<std::pair<std::string, std::string>> extensions;

  // An mDNS name cannot be resolved here: such a candidate only tells that the peer exists;
  // connectivity comes from its checks (peer-reflexive candidates).
  bool is_mdns() const;
};

std::string_view candidate_type_name(CandidateType type);

// The attribute value, with or without the leading "candidate:".
std::expected<Candidate, std::string> parse_candidate(std::string_view value);
// The attribute value without "candidate:": "1 1 udp 2130706431 10.0.0.1 5000 typ host".
std::string write_candidate(const Candidate& candidate);

}  // namespace sorvan::rtc::sdp
