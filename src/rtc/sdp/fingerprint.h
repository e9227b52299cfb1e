#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sorvan::rtc::sdp {

// "a=fingerprint:sha-256 AB:CD:..." (RFC 8122).
struct Fingerprint {
  std::string algorithm;  // lower case: "sha-256"
  std::vector<uint8_t> bytes;

  bool operator==(const Fingerprint&) const = default;
};

std::expected<Fingerprint, std::string> parse_fingerprint(std::string_view value);
// Upper-case hex pairs joined by ':'.
std::string write_fingerprint(const Fingerprint& fingerprint);

}  // namespace sorvan::rtc::sdp
