#pragma once

#include <windows.h>

#include <audioclient.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "audio/loopback_capture.h"
#include "base/clock.h"
#include "base/platform_error.h"

namespace sorvan::audio {

using Microsoft::WRL::ComPtr;

// The longest the process-loopback activation is waited for.
constexpr std::chrono::seconds kProcessActivationWait{5};

// The stream every loopback capture asks for; the audio engine converts the device's mix to
// it, so what GetBuffer hands over is already our packet format.
constexpr DWORD kLoopbackStreamFlags = AUDCLNT_STREAMFLAGS_LOOPBACK |
                                       AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY |
                                       AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
constexpr REFERENCE_TIME kLoopbackBufferDuration = 1'000'000;  // 100 ms in 100 ns units
WAVEFORMATEX loopback_capture_format();

// A client for loopback of `pid`'s process tree, not yet initialised. Waits for the system's
// completion until `deadline`, or until `cancel` is set.
base::PlatformResult<ComPtr<IAudioClient>> activate_process_loopback(
    uint32_t pid, base::Instant deadline, const std::atomic<bool>* cancel);

// A client on the default render endpoint (console role), not yet initialised.
base::PlatformResult<ComPtr<IAudioClient>> activate_system_loopback();

// The capture over a started stream: each drain hands over every packet the stream holds.
// Stops `client` when it ends.
std::unique_ptr<LoopbackCapture> make_wasapi_capture(ComPtr<IAudioClient> client,
                                                     ComPtr<IAudioCaptureClient> capture);

// Initialises `client` with the capture format and `stream_flags`, gets its capture service
// and starts it. The capture stops the client when it ends.
base::PlatformResult<std::unique_ptr<LoopbackCapture>> start_wasapi_capture(
    ComPtr<IAudioClient> client, DWORD stream_flags);

inline base::PlatformResult<std::unique_ptr<LoopbackCapture>> start_loopback_capture(
    ComPtr<IAudioClient> client) {
  return start_wasapi_capture(std::move(client), kLoopbackStreamFlags);
}

}  // namespace sorvan::audio
