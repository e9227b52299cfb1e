#include <mmdeviceapi.h>

#include "audio/loopback_wasapi.h"
#include "base/platform_error_win32.h"

namespace sorvan::audio {

base::PlatformResult<ComPtr<IAudioClient>> activate_system_loopback() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  if (const HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          IID_PPV_ARGS(&enumerator));
      FAILED(hr)) {
    return std::unexpected(base::hresult_error(hr));
  }
  if (!enumerator) return std::unexpected(base::hresult_error(E_NOINTERFACE));
  ComPtr<IMMDevice> device;
  if (const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
      FAILED(hr)) {
    return std::unexpected(base::hresult_error(hr));
  }
  if (!device) return std::unexpected(base::hresult_error(E_NOINTERFACE));
  ComPtr<IAudioClient> client;
  if (const HRESULT hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                          reinterpret_cast<void**>(client.GetAddressOf()));
      FAILED(hr)) {
    return std::unexpected(base::hresult_error(hr));
  }
  if (!client) return std::unexpected(base::hresult_error(E_NOINTERFACE));
  return client;
}

}  // namespace sorvan::audio
