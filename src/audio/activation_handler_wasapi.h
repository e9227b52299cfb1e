#pragma once

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <memory>

#include "audio/activation_slot.h"
#include "base/platform_error.h"

namespace sorvan::audio {

using ActivationSlotWasapi = ActivationSlot<Microsoft::WRL::ComPtr<IAudioClient>>;

// The COM object the system calls when an asynchronous activation ends; it records the outcome
// in `slot`. Agile, so any apartment may call it.
Microsoft::WRL::ComPtr<IActivateAudioInterfaceCompletionHandler> make_activation_handler(
    std::shared_ptr<ActivationSlotWasapi> slot);

// What the waiting side makes of how its wait ended and of the recorded outcome.
base::PlatformResult<Microsoft::WRL::ComPtr<IAudioClient>> activation_result(
    ActivationSlotWasapi::Wait wait, ActivationSlotWasapi& slot);

}  // namespace sorvan::audio
