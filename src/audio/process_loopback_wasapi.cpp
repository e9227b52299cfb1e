#include <propidl.h>

#include <memory>

#include "audio/activation_handler_wasapi.h"
#include "audio/loopback_wasapi.h"
#include "audio/process_loopback_params.h"
#include "base/platform_error_win32.h"

namespace sorvan::audio {

base::PlatformResult<ComPtr<IAudioClient>> activate_process_loopback(
    uint32_t pid, base::Instant deadline, const std::atomic<bool>* cancel) {
  const auto blob = activation_blob_bytes(process_tree_loopback_params(pid));
  PROPVARIANT params{};
  params.vt = VT_BLOB;
  params.blob.cbSize = static_cast<ULONG>(blob.size());
  params.blob.pBlobData = const_cast<BYTE*>(blob.data());

  auto slot = std::make_shared<ActivationSlotWasapi>();
  // The system takes its own reference for as long as it needs the handler.
  const ComPtr<IActivateAudioInterfaceCompletionHandler> handler = make_activation_handler(slot);
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
  if (const HRESULT hr = ActivateAudioInterfaceAsync(
          kProcessLoopbackDevicePath, __uuidof(IAudioClient), &params, handler.Get(), &operation);
      FAILED(hr)) {
    return std::unexpected(base::hresult_error(hr));
  }
  if (!operation) return std::unexpected(base::hresult_error(E_POINTER));
  const ActivationSlotWasapi::Wait wait = slot->wait_until(deadline, cancel);
  return activation_result(wait, *slot);
}

}  // namespace sorvan::audio
