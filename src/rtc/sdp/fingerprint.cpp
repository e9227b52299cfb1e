/*
 * Converts a certificate fingerprint between its attribute text and a record of hash name plus raw
 * bytes. Parsing lowers the case of the name and decodes the hex, so two spellings that differ in
 * case compare equal afterwards.
 */
#include "rtc/sdp/fingerprint.h"

#include <fmt/format.h>

#include "rtc/sdp/text_fields.h"

namespace sorvan::rtc::sdp {
namespace {

// Gives -1 for a character that is not hex, which the parser must test before it shifts the
// result.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digest sizes of the hash names RFC 8122 allows; 0 for a name it does not list.
size_t digest_size(std::string_view algorithm) {
  if (algorithm == "sha-1") return 20;
  if (algorithm == "sha-224") return 28;
  if (algorithm == "sha-256") return 32;
  if (algorithm == "sha-384") return 48;
  if (algorithm == "sha-512") return 64;
  if (algorithm == "md5") return 16;
  if (algorithm == "md2") return 16;
  return 0;
}

}  // namespace

std::expected<Fingerprint, std::string> parse_fingerprint(std::string_view value) {
  const auto t = fields::split_spaces(value);
  if (t.size() != 2) return std::unexpected("fingerprint needs a hash name and the hex digest");
  Fingerprint f;
  f.algorithm = fields::to_lower(t[0]);
  for (auto pair : fields::split(t[1], ':')) {
    if (pair.size() != 2 || hex_digit(pair[0]) < 0 || hex_digit(pair[1]) < 0) {
      return std::unexpected("digest is not hex pairs joined by ':'");
    }
    // The first digit fills the high four bits: "AB" gives 10 << 4 | 11, which is 171.
    f.bytes.push_back(static_cast<uint8_t>(hex_digit(pair[0]) << 4 | hex_digit(pair[1])));
  }
  const size_t expected = digest_size(f.algorithm);
  // A size of 0 means the name is not in the table, and a digest of any length is then accepted.
  // For a listed name the count must match, so sha-256 with 31 bytes fails.
  if (expected != 0 && f.bytes.size() != expected) {
    return std::unexpected(
        fmt::format("a {} digest has {} bytes, not {}", f.algorithm, expected, f.bytes.size()));
  }
  return f;
}

std::string write_fingerprint(const Fingerprint& f) {
  std::string out = f.algorithm + " ";
  for (size_t i = 0; i < f.bytes.size(); ++i) {
    if (i > 0) out.push_back(':');
    out += fmt::format("{:02X}", f.bytes[i]);
  }
  return out;
}

}  // namespace sorvan::rtc::sdp
