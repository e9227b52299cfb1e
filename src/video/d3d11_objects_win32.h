#pragma once

// How the Windows video layer holds its Direct3D objects inside the portable records.

#include <d3d11.h>
#include <wrl/client.h>

#include <memory>
#include <string_view>

#include "base/platform_error.h"
#include "video/gpu_device.h"
#include "video/gpu_surface.h"

namespace sorvan::video {

using Microsoft::WRL::ComPtr;

// "<call> failed: <system text>" with the HRESULT.
base::PlatformError com_error(std::string_view call, HRESULT hr);

// One added reference, released with the last copy of the shared_ptr.
template <typename T>
std::shared_ptr<void> share_com(T* object) {
  if (object == nullptr) return {};
  object->AddRef();
  return std::shared_ptr<void>(object, [](void* p) { static_cast<T*>(p)->Release(); });
}

inline ID3D11Device* d3d11_device_of(const GpuDevice& device) {
  return static_cast<ID3D11Device*>(device.native.get());
}

inline GpuSurface surface_of(ID3D11Texture2D* texture) {
  return GpuSurface{share_com(texture), 0};
}

inline ID3D11Texture2D* texture_of(const GpuSurface& surface) {
  return static_cast<ID3D11Texture2D*>(surface.texture.get());
}

// A BGRA texture the captures copy each new picture into (shader-resource and render-target
// binding, so the video processor can read it).
HRESULT create_bgra_copy_texture(ID3D11Device* device, uint32_t width, uint32_t height,
                                 ComPtr<ID3D11Texture2D>& out);

}  // namespace sorvan::video
