#include "audio/process_loopback_params.h"

#include <cstring>

namespace sorvan::audio {

std::array<uint8_t, sizeof(AUDIOCLIENT_ACTIVATION_PARAMS)> activation_blob_bytes(
    const AUDIOCLIENT_ACTIVATION_PARAMS& params) {
  std::array<uint8_t, sizeof(AUDIOCLIENT_ACTIVATION_PARAMS)> bytes{};
  std::memcpy(bytes.data(), &params, bytes.size());
  return bytes;
}

}  // namespace sorvan::audio
