#include "video/d3d11_objects_win32.h"

#include <fmt/core.h>

#include "base/platform_error_win32.h"

namespace sorvan::video {

base::PlatformError com_error(std::string_view call, HRESULT hr) {
  base::PlatformError e = base::hresult_error(hr);
  e.message = fmt::format("{} failed: {}", call, e.message);
  return e;
}

HRESULT create_bgra_copy_texture(ID3D11Device* device, uint32_t width, uint32_t height,
                                 ComPtr<ID3D11Texture2D>& out) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width == 0 ? 1 : width;
  desc.Height = height == 0 ? 1 : height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> texture;
  const HRESULT hr = device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf());
  if (SUCCEEDED(hr) && texture) out = std::move(texture);
  return hr;
}

}  // namespace sorvan::video
