// A picture held only in a device texture encodes exactly as the same picture in memory: the
// encoder's staging copy reads back what the texture holds.

#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/nv12_readback_d3d11.h"
#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using Microsoft::WRL::ComPtr;

// Both sizes are multiples of 16, so the picture fills whole H.264 macroblocks and needs no
// cropping.
constexpr uint32_t kW = 320;
constexpr uint32_t kH = 192;

ComPtr<ID3D11Device> make_device() {
  ComPtr<ID3D11Device> device;
  // Prefers a real adapter and falls back to WARP, the software rasteriser, so the tests can run
  // without a GPU. If both fail the caller gets null and skips.
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    if (SUCCEEDED(D3D11CreateDevice(nullptr, type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                    &device, nullptr, nullptr)))
      return device;
  }
  return nullptr;
}

// Whether an NV12 staging texture made with contents maps back with them (Wine's does not).
bool keeps_nv12_contents(ID3D11Device* device) {
  constexpr uint32_t n = 64;
  std::vector<uint8_t> bytes(n * n * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = n;
  desc.Height = n;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  // The initial data is one tightly packed block: 64 rows of luma, then 32 rows of interleaved
  // chroma at the same pitch.
  D3D11_SUBRESOURCE_DATA data{bytes.data(), n, 0};
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(device->CreateTexture2D(&desc, &data, &texture))) return false;
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(&context);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(context->Map(texture.Get(), 0, D3D11_MAP_READ, 0, &mapped))) return false;
  const auto* p = static_cast<const uint8_t*>(mapped.pData);
  // The driver chooses RowPitch, which may exceed 64, so chroma starts at RowPitch × 64 in the
  // mapping but at byte 4096 in `bytes`. One row of each plane is compared, and this must happen
  // before Unmap, after which `p` is no longer valid.
  const bool same =
      std::equal(bytes.begin(), bytes.begin() + n, p) &&
      std::equal(bytes.begin() + n * n, bytes.begin() + n * n + n, p + size_t{mapped.RowPitch} * n);
  context->Unmap(texture.Get(), 0);
  return same;
}

// An NV12 texture holding `picture`, as a converter on the device would hand it over.
GpuSurface upload(ID3D11Device* device, const Nv12Image& picture, HRESULT& hr) {
  // Both planes are copied without their strides into one block, because a single pitch describes
  // the whole NV12 texture. Direct3D copies the data during creation, so the vector may go when
  // the function returns.
  std::vector<uint8_t> packed(size_t{picture.width} * picture.height * 3 / 2);
  for (uint32_t r = 0; r < picture.height; ++r)
    std::copy_n(picture.y + r * picture.y_stride, picture.width,
                packed.begin() + size_t{r} * picture.width);
  for (uint32_t r = 0; r < picture.height / 2; ++r)
    std::copy_n(
        picture.uv + r * picture.uv_stride, picture.width,
        packed.begin() + size_t{picture.width} * picture.height + size_t{r} * picture.width);
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = picture.width;
  desc.Height = picture.height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  D3D11_SUBRESOURCE_DATA data{packed.data(), picture.width, 0};
  ID3D11Texture2D* texture = nullptr;
  hr = device->CreateTexture2D(&desc, &data, &texture);
  // An empty surface signals failure, and `hr` tells the caller why.
  if (FAILED(hr) || texture == nullptr) return {};
  // CreateTexture2D hands over one reference. The shared pointer takes it and releases it when the
  // last copy of the surface goes, so the raw pointer must not be released here.
  return GpuSurface{
      std::shared_ptr<void>(texture, [](void* p) { static_cast<ID3D11Texture2D*>(p)->Release(); }),
      0};
}

TEST(Nv12Readback, TexturePictureEncodesLikeTheSamePictureInMemory) {
  const ComPtr<ID3D11Device> device = make_device();
  if (device == nullptr) GTEST_SKIP() << "no Direct3D 11 device here";
  if (!keeps_nv12_contents(device.Get()))
    GTEST_SKIP() << "this device does not keep the contents of NV12 textures";
  auto source = create_synthetic_source(kW, kH);
  auto converter = create_nv12_converter(kW, kH, kW, kH, 30);
  ASSERT_TRUE(source && converter);
  const EncoderCandidate openh264 = software_encoder_candidates().back();
  const EncoderSettings settings{kW, kH, 30, 1'000'000, 1, H264Profile::high};
  // Two encoders with equal settings, because an encoder carries state from frame to frame. Each
  // has to receive the same frames with the same times in the same order for the outputs to stay
  // comparable.
  auto from_memory = open_h264_encoder_from(GpuDevice{}, {}, {openh264}, settings);
  auto from_texture = open_h264_encoder_from(GpuDevice{}, {}, {openh264}, settings);
  ASSERT_TRUE(from_memory && from_texture);
  for (uint64_t i = 0; i < 8; ++i) {
    render_synthetic_frame(*source, i);
    const Nv12Image picture = *convert_to_nv12(*converter, canvas_image(*source));
    HRESULT hr = S_OK;
    // Null planes and zero strides leave the texture as the only source of the picture, so nothing
    // can quietly fall back to memory.
    Nv12Image texture_only{nullptr, nullptr, kW, kH, 0, 0, upload(device.Get(), picture, hr)};
    if (!texture_only.surface)
      GTEST_SKIP() << "no NV12 textures on this device: " << std::hex << hr;
    // The planes first, so that a difference says where it is.
    Nv12Readback readback;
    auto read = readback.read(texture_only);
    ASSERT_TRUE(read) << read.error().diagnostic();
    // Differences are counted over the whole plane, so a failure shows whether a few samples or
    // nearly all are wrong. Each side uses its own stride, as the two may differ.
    size_t luma_diff = 0, chroma_diff = 0;
    for (uint32_t r = 0; r < kH; ++r)
      for (uint32_t x = 0; x < kW; ++x)
        luma_diff += read->y[r * read->y_stride + x] != picture.y[r * picture.y_stride + x];
    for (uint32_t r = 0; r < kH / 2; ++r)
      for (uint32_t x = 0; x < kW; ++x)
        chroma_diff += read->uv[r * read->uv_stride + x] != picture.uv[r * picture.uv_stride + x];
    ASSERT_EQ(luma_diff, 0u) << "frame " << i;
    ASSERT_EQ(chroma_diff, 0u) << "frame " << i;
    const int64_t t = static_cast<int64_t>(i) * 333'333;
    auto a = encode_frame(*from_memory, picture, t, 333'333);
    auto b = encode_frame(*from_texture, texture_only, t, 333'333);
    ASSERT_TRUE(a) << a.error().diagnostic();
    ASSERT_TRUE(b) << b.error().diagnostic();
    ASSERT_EQ(*a, *b) << "frame " << i;
    // Two empty results would also be equal, so this keeps the comparison above from passing on
    // nothing.
    ASSERT_FALSE(a->empty());
  }
}

TEST(Nv12Readback, RefusesWhatIsNoNv12Texture) {
  Nv12Readback readback;
  // Needs no device, so it comes before the possible skip and runs everywhere.
  EXPECT_FALSE(readback.read(Nv12Image{nullptr, nullptr, kW, kH, 0, 0, {}}));
  const ComPtr<ID3D11Device> device = make_device();
  if (device == nullptr) GTEST_SKIP() << "no Direct3D 11 device here";
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = kW;
  desc.Height = kH;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  // The size matches the one asked for, which leaves the format as the reason to refuse.
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  ID3D11Texture2D* bgra = nullptr;
  ASSERT_TRUE(SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &bgra)));
  // Owns the texture from here on, so it is released even though the read is refused.
  const GpuSurface surface{
      std::shared_ptr<void>(bgra, [](void* p) { static_cast<ID3D11Texture2D*>(p)->Release(); }), 0};
  EXPECT_FALSE(readback.read(Nv12Image{nullptr, nullptr, kW, kH, 0, 0, surface}));
}

}  // namespace
}  // namespace sorvan::video
