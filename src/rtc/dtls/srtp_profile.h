#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvan::rtc::dtls {

// The use_srtp protection profiles we offer (RFC 5764, RFC 7714), by their wire numbers.
enum class SrtpProfile : uint16_t {
  aes128_cm_sha1_80 = 0x0001,
  aead_aes_128_gcm = 0x0007,
};

struct SrtpKeySizes {
  size_t key = 0;
  size_t salt = 0;
};

constexpr SrtpKeySizes key_sizes(SrtpProfile profile) {
  return profile == SrtpProfile::aead_aes_128_gcm ? SrtpKeySizes{16, 12} : SrtpKeySizes{16, 14};
}

std::string_view profile_name(SrtpProfile profile);
std::optional<SrtpProfile> profile_from_id(unsigned long id);

}  // namespace sorvan::rtc::dtls
