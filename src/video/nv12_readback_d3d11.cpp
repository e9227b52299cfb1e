/*
 * Copies an NV12 texture from the device into system memory and returns a picture that points at
 * the copy. The data goes from the texture to a CPU-readable staging texture, is mapped, and is
 * packed row by row into bytes_ without the pitch padding. The staging texture and the byte buffer
 * belong to the object and are reused between reads.
 */
#include "video/nv12_readback_d3d11.h"

#include <cstring>

#include "base/platform_error_win32.h"

namespace sorvan::video {

base::PlatformResult<Nv12Image> Nv12Readback::read(const Nv12Image& picture) {
  auto* texture = static_cast<ID3D11Texture2D*>(picture.surface.texture.get());
  if (texture == nullptr) return std::unexpected(base::hresult_error(E_POINTER));
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  // The texture may be larger than the picture, and only the picture's part is packed below.
  if (desc.Format != DXGI_FORMAT_NV12 || desc.Width < picture.width || desc.Height < picture.height)
    return std::unexpected(base::hresult_error(E_INVALIDARG));
  Microsoft::WRL::ComPtr<ID3D11Device> device;
  texture->GetDevice(&device);
  Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  if (staging_ == nullptr || staging_desc_.Width != desc.Width ||
      staging_desc_.Height != desc.Height) {
    // The copy holds a single subresource, hence one mip level and one slice. Direct3D 11 allows
    // no bind flags on a staging texture, and Map for reading needs the CPU read flag.
    D3D11_TEXTURE2D_DESC s = desc;
    s.MipLevels = 1;
    s.ArraySize = 1;
    s.SampleDesc = {1, 0};
    s.Usage = D3D11_USAGE_STAGING;
    s.BindFlags = 0;
    s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    s.MiscFlags = 0;
    staging_.Reset();
    const HRESULT hr = device->CreateTexture2D(&s, nullptr, &staging_);
    if (FAILED(hr)) return std::unexpected(base::hresult_error(hr));
    if (staging_ == nullptr) return std::unexpected(base::hresult_error(E_POINTER));
    // Stored only after creation succeeds; a failure leaves staging_ null, so the next read tries
    // again.
    staging_desc_ = s;
  }
  context->CopySubresourceRegion(staging_.Get(), 0, 0, 0, 0, texture, picture.surface.subresource,
                                 nullptr);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy queued above.
  const HRESULT hr = context->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return std::unexpected(base::hresult_error(hr));
  // NV12 maps as one block: the luma rows, then the chroma rows at the same pitch.
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  bytes_.resize(size_t{w} * h * 3 / 2);
  const auto* src = static_cast<const uint8_t*>(mapped.pData);
  for (uint32_t row = 0; row < h; ++row)
    std::memcpy(bytes_.data() + size_t{row} * w, src + size_t{row} * mapped.RowPitch, w);
  // Chroma follows the texture's full height, not the picture's: a 1080-row picture in a 1088-row
  // texture has its chroma at RowPitch × 1088.
  const uint8_t* chroma = src + size_t{mapped.RowPitch} * desc.Height;
  for (uint32_t row = 0; row < h / 2; ++row)
    std::memcpy(bytes_.data() + size_t{w} * h + size_t{row} * w,
                chroma + size_t{row} * mapped.RowPitch, w);
  context->Unmap(staging_.Get(), 0);
  Nv12Image out;
  out.y = bytes_.data();
  out.uv = bytes_.data() + size_t{w} * h;
  out.width = w;
  out.height = h;
  out.y_stride = w;
  out.uv_stride = w;
  return out;
}

}  // namespace sorvan::video
