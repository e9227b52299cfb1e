#include "rtc/dtls/srtp_profile.h"

namespace sorvan::rtc::dtls {

std::string_view profile_name(SrtpProfile profile) {
  return profile == SrtpProfile::aead_aes_128_gcm ? "SRTP_AEAD_AES_128_GCM"
                                                  : "SRTP_AES128_CM_SHA1_80";
}

std::optional<SrtpProfile> profile_from_id(unsigned long id) {
  if (id == 0x0001) return SrtpProfile::aes128_cm_sha1_80;
  if (id == 0x0007) return SrtpProfile::aead_aes_128_gcm;
  return std::nullopt;
}

}  // namespace sorvan::rtc::dtls
