#include <inspectable.h>

#include <atomic>

#include "audio/activation_handler_wasapi.h"
#include "base/platform_error_win32.h"

namespace sorvan::audio {
namespace {

using Microsoft::WRL::ComPtr;

base::PlatformError error_with_text(HRESULT hr, std::string_view text) {
  base::PlatformError error = base::hresult_error(hr);
  error.message = std::string(text);
  return error;
}

// Receives the activation's completion on a system thread. Agile, so the system may call it
// from any apartment; it only writes the slot it shares with the waiting thread.
class CompletionHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IAgileObject,
                                public IInspectable {
 public:
  explicit CompletionHandler(std::shared_ptr<ActivationSlotWasapi> slot) : slot_(std::move(slot)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (iid == __uuidof(IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else if (iid == __uuidof(IInspectable)) {
      *out = static_cast<IInspectable*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
    if (operation == nullptr) {
      slot_->complete(E_POINTER, std::nullopt);
      return S_OK;
    }
    HRESULT result = E_FAIL;
    ComPtr<IUnknown> activated;
    if (const HRESULT hr = operation->GetActivateResult(&result, &activated); FAILED(hr))
      result = hr;
    std::optional<ComPtr<IAudioClient>> client;
    if (SUCCEEDED(result) && activated) {
      ComPtr<IAudioClient> audio;
      if (SUCCEEDED(activated.As(&audio)) && audio) client = std::move(audio);
    }
    slot_->complete(result, std::move(client));
    return S_OK;
  }

 private:
  ~CompletionHandler() = default;

  std::atomic<ULONG> references_{1};
  const std::shared_ptr<ActivationSlotWasapi> slot_;
};

}  // namespace

ComPtr<IActivateAudioInterfaceCompletionHandler> make_activation_handler(
    std::shared_ptr<ActivationSlotWasapi> slot) {
  ComPtr<IActivateAudioInterfaceCompletionHandler> handler;
  // Born with one reference, which the owning pointer takes over (MinGW's Attach would add a
  // second one and leak the handler).
  *handler.GetAddressOf() = new CompletionHandler(std::move(slot));
  return handler;
}

base::PlatformResult<ComPtr<IAudioClient>> activation_result(ActivationSlotWasapi::Wait wait,
                                                             ActivationSlotWasapi& slot) {
  switch (wait) {
    case ActivationSlotWasapi::Wait::timed_out:
      return std::unexpected(
          error_with_text(E_FAIL, "ActivateAudioInterfaceAsync timed out waiting for completion"));
    case ActivationSlotWasapi::Wait::cancelled:
      return std::unexpected(error_with_text(E_ABORT, "process loopback activation cancelled"));
    case ActivationSlotWasapi::Wait::done:
      break;
  }
  ActivationSlotWasapi::Outcome outcome = slot.take();
  if (FAILED(outcome.result)) return std::unexpected(base::hresult_error(outcome.result));
  if (!outcome.client) {
    return std::unexpected(
        error_with_text(E_NOINTERFACE, "Activated audio interface did not expose IAudioClient"));
  }
  return std::move(*outcome.client);
}

}  // namespace sorvan::audio
