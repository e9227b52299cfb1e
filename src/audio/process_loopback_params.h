#pragma once

#include <array>
#include <cstdint>

namespace sorvan::audio {

// The activation parameters of the process-loopback virtual device, laid out as the system
// reads them (MinGW ships no declaration of them): a type, then the target and its mode.
enum AUDIOCLIENT_ACTIVATION_TYPE : int32_t {
  AUDIOCLIENT_ACTIVATION_TYPE_DEFAULT = 0,
  AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK = 1,
};

enum PROCESS_LOOPBACK_MODE : int32_t {
  PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE = 0,
  PROCESS_LOOPBACK_MODE_EXCLUDE_TARGET_PROCESS_TREE = 1,
};

struct AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS {
  uint32_t TargetProcessId;
  PROCESS_LOOPBACK_MODE ProcessLoopbackMode;
};

struct AUDIOCLIENT_ACTIVATION_PARAMS {
  AUDIOCLIENT_ACTIVATION_TYPE ActivationType;
  union {
    AUDIOCLIENT_PROCESS_LOOPBACK_PARAMS ProcessLoopbackParams;
  };
};

static_assert(sizeof(AUDIOCLIENT_ACTIVATION_PARAMS) == 12);

// The device path that process loopback is activated on.
inline constexpr wchar_t kProcessLoopbackDevicePath[] = L"VAD\\Process_Loopback";

// Loopback of `pid` together with every process it started.
constexpr AUDIOCLIENT_ACTIVATION_PARAMS process_tree_loopback_params(uint32_t pid) {
  AUDIOCLIENT_ACTIVATION_PARAMS params{};
  params.ActivationType = AUDIOCLIENT_ACTIVATION_TYPE_PROCESS_LOOPBACK;
  params.ProcessLoopbackParams = {pid, PROCESS_LOOPBACK_MODE_INCLUDE_TARGET_PROCESS_TREE};
  return params;
}

// The bytes the blob of the activation's property value carries.
std::array<uint8_t, sizeof(AUDIOCLIENT_ACTIVATION_PARAMS)> activation_blob_bytes(
    const AUDIOCLIENT_ACTIVATION_PARAMS& params);

}  // namespace sorvan::audio
