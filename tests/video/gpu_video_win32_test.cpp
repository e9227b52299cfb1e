#include <windows.h>

#include <d3d10.h>
#include <d3d11.h>
#include <dxgi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/thread_setup.h"
#include "sources/capture_sources.h"
#include "video/capture_backend.h"
#include "video/d3d11_objects_win32.h"
#include "video/frame_converter.h"
#include "video/gpu_device.h"

namespace sorvan::video {
namespace {

// Capture and conversion run in the multithreaded apartment, as on the pipeline thread.
class Apartment : public testing::Test {
 protected:
  base::ThreadSetup setup_;
};

std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = bytes.data() + (size_t{y} * w + x) * 4;
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(x * 3 ^ y * 5);
      p[2] = static_cast<uint8_t>(255 - x * 2 - y);
      p[3] = 255;
    }
  }
  return bytes;
}

ComPtr<ID3D11Texture2D> upload(ID3D11Device* device, const std::vector<uint8_t>& bytes, uint32_t w,
                               uint32_t h) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = w;
  desc.Height = h;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  const D3D11_SUBRESOURCE_DATA data{bytes.data(), w * 4, 0};
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(device->CreateTexture2D(&desc, &data, texture.GetAddressOf()), S_OK);
  return texture;
}

struct Planes {
  std::vector<uint8_t> y;
  std::vector<uint8_t> uv;
};

Planes planes_of_memory(const Nv12Image& img) {
  Planes p;
  for (uint32_t r = 0; r < img.height; ++r)
    p.y.insert(p.y.end(), img.y + img.y_stride * r, img.y + img.y_stride * r + img.width);
  for (uint32_t r = 0; r < img.height / 2; ++r)
    p.uv.insert(p.uv.end(), img.uv + img.uv_stride * r, img.uv + img.uv_stride * r + img.width);
  return p;
}

// An NV12 texture read back through a staging copy: the chroma plane follows the luma rows.
Planes planes_of_texture(ID3D11Device* device, const Nv12Image& img) {
  ID3D11Texture2D* texture = texture_of(img.surface);
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  Planes p;
  if (FAILED(device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()))) return p;
  ComPtr<ID3D11DeviceContext> context;
  device->GetImmediateContext(context.GetAddressOf());
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m))) return p;
  const auto* base = static_cast<const uint8_t*>(m.pData);
  for (uint32_t r = 0; r < img.height; ++r)
    p.y.insert(p.y.end(), base + size_t{m.RowPitch} * r, base + size_t{m.RowPitch} * r + img.width);
  const uint8_t* uv = base + size_t{m.RowPitch} * desc.Height;
  for (uint32_t r = 0; r < img.height / 2; ++r)
    p.uv.insert(p.uv.end(), uv + size_t{m.RowPitch} * r, uv + size_t{m.RowPitch} * r + img.width);
  context->Unmap(staging.Get(), 0);
  return p;
}

int largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 1000;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

// Wine's device keeps no creation flags; every other check holds there.
bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(D3d11Device, PreferredDeviceIsTheBestRankedAdapterWithTheFlagsTheStagesNeed) {
  const std::vector<AdapterCandidate> listed = enumerate_adapters();
  auto device = open_preferred_device();
  ASSERT_TRUE(device) << device.error().diagnostic();
  ASSERT_NE(device->native, nullptr);
  EXPECT_FALSE(device->has_output);
  const std::vector<size_t> order = adapter_try_order(listed);
  if (order.empty()) {
    EXPECT_EQ(device->adapter_name, kDefaultHardwareAdapterName);
    EXPECT_EQ(device->vendor_id, 0u);
  } else {
    // The best-ranked adapter is the one that opened on any working system (Wine included).
    EXPECT_EQ(device->adapter_name, listed[order.front()].name);
    EXPECT_EQ(device->vendor_id, listed[order.front()].vendor_id);
  }
  ID3D11Device* d3d = d3d11_device_of(*device);
  const UINT wanted = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
  if (!running_under_wine()) {
    EXPECT_EQ(d3d->GetCreationFlags() & wanted, wanted);
  }
  EXPECT_GE(d3d->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  ComPtr<ID3D10Multithread> multithread;
  ASSERT_EQ(d3d->QueryInterface(__uuidof(ID3D10Multithread),
                                reinterpret_cast<void**>(multithread.GetAddressOf())),
            S_OK);
  EXPECT_TRUE(multithread->GetMultithreadProtected());
  std::fprintf(stderr, "device: %s (vendor 0x%04X, feature level 0x%X), %zu adapters listed\n",
               device->adapter_name.c_str(), device->vendor_id,
               static_cast<unsigned>(d3d->GetFeatureLevel()), listed.size());
}

// The monitor's device is the one whose adapter shows it; a handle that no output shows gets the
// preferred device without an output.
TEST(D3d11Device, MonitorDeviceOwnsTheMonitorsOutput) {
  const std::vector<sources::MonitorEntry> monitors = sources::list_monitors();
  ASSERT_FALSE(monitors.empty());
  auto device = open_device_for_monitor(monitors.front().handle);
  ASSERT_TRUE(device) << device.error().diagnostic();
  ASSERT_NE(device->native, nullptr);
  if (device->has_output) {
    ComPtr<IDXGIDevice> dxgi;
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(d3d11_device_of(*device)->QueryInterface(
                  __uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi.GetAddressOf())),
              S_OK);
    ASSERT_EQ(dxgi->GetAdapter(adapter.GetAddressOf()), S_OK);
    bool shown = false;
    for (UINT i = 0;; ++i) {
      ComPtr<IDXGIOutput> output;
      if (FAILED(adapter->EnumOutputs(i, output.GetAddressOf()))) break;
      DXGI_OUTPUT_DESC desc{};
      if (SUCCEEDED(output->GetDesc(&desc)) &&
          reinterpret_cast<intptr_t>(desc.Monitor) == monitors.front().handle) {
        shown = true;
      }
    }
    EXPECT_TRUE(shown);
  }
  auto preferred = open_preferred_device();
  ASSERT_TRUE(preferred);
  auto stray = open_device_for_monitor(0x7FFF1234);
  ASSERT_TRUE(stray) << stray.error().diagnostic();
  EXPECT_FALSE(stray->has_output);
  EXPECT_EQ(stray->adapter_name, preferred->adapter_name);
}

// Duplication first; where it cannot be made, one warning line and Windows.Graphics.Capture,
// whose absence is a clean error and never the end of the process.
TEST_F(Apartment, MonitorCaptureTakesDuplicationOrFallsBackWithOneLine) {
  const std::vector<sources::MonitorEntry> monitors = sources::list_monitors();
  ASSERT_FALSE(monitors.empty());
  auto device = open_device_for_monitor(monitors.front().handle);
  ASSERT_TRUE(device);
  testing::internal::CaptureStderr();
  auto capture = open_monitor_capture(*device, monitors.front().handle, [] { return false; });
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string fallback = "[sorvan-native] DXGI DuplicateOutput failed (";
  if (capture) {
    const std::string_view backend = (*capture)->backend_name();
    EXPECT_TRUE(backend == "DXGI" || backend == "WGC") << backend;
    EXPECT_EQ(err.find(fallback) != std::string::npos, backend == "WGC" && device->has_output);
    EXPECT_EQ((*capture)->source_width(), static_cast<uint32_t>(monitors.front().width));
    EXPECT_EQ((*capture)->source_height(), static_cast<uint32_t>(monitors.front().height));
    std::optional<BgraImage> picture;
    for (int i = 0; i < 40 && !picture; ++i) {
      auto got = (*capture)->acquire(50);
      if (got && *got) picture = **got;
      Sleep(5);
    }
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->surface);
    D3D11_TEXTURE2D_DESC desc{};
    texture_of(picture->surface)->GetDesc(&desc);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.Width, picture->width);
    return;
  }
  std::fprintf(stderr, "monitor capture (%s output): %s\n", device->has_output ? "with" : "without",
               capture.error().diagnostic().c_str());
  if (device->has_output) {
    ASSERT_NE(err.find(fallback), std::string::npos) << err;
    EXPECT_NE(err.find(", falling back to WGC\n"), std::string::npos) << err;
    EXPECT_EQ(err.find(fallback), err.rfind(fallback)) << "one line only: " << err;
  }
  EXPECT_NE(capture.error().message.find("Windows.Graphics.Capture.GraphicsCaptureItem"),
            std::string::npos)
      << capture.error().diagnostic();
  EXPECT_EQ(capture.error().domain, "HRESULT");
}

TEST_F(Apartment, WindowCaptureIsWgcOrACleanError) {
  HWND window = CreateWindowExW(0, L"STATIC", L"capture me", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                10, 320, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto device = open_preferred_device();
  ASSERT_TRUE(device);
  auto capture =
      open_window_capture(*device, reinterpret_cast<intptr_t>(window), [] { return false; });
  if (capture) {
    EXPECT_EQ((*capture)->backend_name(), "WGC");
    EXPECT_GT((*capture)->source_width(), 0u);
  } else {
    std::fprintf(stderr, "window capture: %s\n", capture.error().diagnostic().c_str());
    EXPECT_NE(capture.error().message.find("RoGetActivationFactory"), std::string::npos)
        << capture.error().diagnostic();
  }
  capture = std::unexpected(base::PlatformError{});
  DestroyWindow(window);
}

// A BGRA texture on the device converts to the NV12 the portable converter makes of the same
// bytes: exactly, through the staging copy, when the device has no video processor; within the
// rounding of another arithmetic when it has one.
TEST_F(Apartment, DeviceTextureConvertsToTheSameNv12AsTheCpu) {
  auto device = open_preferred_device();
  ASSERT_TRUE(device);
  ID3D11Device* d3d = d3d11_device_of(*device);
  struct Case {
    uint32_t sw, sh, ow, oh;
  };
  for (const Case c : {Case{64, 36, 64, 36}, Case{96, 54, 64, 36}, Case{33, 20, 31, 19}}) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.ow << "x" << c.oh);
    const std::vector<uint8_t> bytes = pattern(c.sw, c.sh);
    ComPtr<ID3D11Texture2D> texture = upload(d3d, bytes, c.sw, c.sh);
    ASSERT_TRUE(texture);
    testing::internal::CaptureStderr();
    auto converter = open_frame_converter(*device, c.sw, c.sh, c.ow, c.oh, 30);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(converter) << converter.error().diagnostic();
    const bool gpu = (*converter)->where() == "GPU";
    EXPECT_EQ(err.find("[sorvan-native] D3D11 video processor unavailable (") == 0, !gpu) << err;
    if (!gpu) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }

    auto reference = open_cpu_frame_converter(c.sw, c.sh, c.ow, c.oh, 30);
    ASSERT_TRUE(reference);
    auto want = (*reference)->convert(BgraImage{bytes.data(), c.sw, c.sh, size_t{c.sw} * 4, {}});
    ASSERT_TRUE(want);
    const Planes expected = planes_of_memory(*want);

    const BgraImage on_device{nullptr, c.sw, c.sh, 0, surface_of(texture.Get())};
    const BgraImage in_memory{bytes.data(), c.sw, c.sh, size_t{c.sw} * 4, {}};
    for (const BgraImage& picture : {on_device, in_memory}) {
      auto got = (*converter)->convert(picture);
      ASSERT_TRUE(got) << got.error().diagnostic();
      EXPECT_EQ(got->width, c.ow & ~1u);
      EXPECT_EQ(got->height, c.oh & ~1u);
      if (gpu) {
        ASSERT_TRUE(got->surface);
        const Planes p = planes_of_texture(d3d, *got);
        EXPECT_LE(largest_difference(p.y, expected.y), 3);
        EXPECT_LE(largest_difference(p.uv, expected.uv), 4);
      } else {
        const Planes p = planes_of_memory(*got);
        EXPECT_EQ(p.y, expected.y);
        EXPECT_EQ(p.uv, expected.uv);
      }
    }
  }
}

// Six surfaces in turn: the seventh conversion writes where the first did.
TEST_F(Apartment, RingOfSixOnTheDevicePath) {
  auto device = open_preferred_device();
  ASSERT_TRUE(device);
  const std::vector<uint8_t> bytes = pattern(32, 16);
  ComPtr<ID3D11Texture2D> texture = upload(d3d11_device_of(*device), bytes, 32, 16);
  testing::internal::CaptureStderr();
  auto converter = open_frame_converter(*device, 32, 16, 32, 16, 30);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(converter);
  std::vector<const void*> where;
  for (int i = 0; i < 7; ++i) {
    auto got = (*converter)->convert(BgraImage{nullptr, 32, 16, 0, surface_of(texture.Get())});
    ASSERT_TRUE(got);
    where.push_back(got->surface ? got->surface.texture.get() : got->y);
  }
  EXPECT_EQ(where[6], where[0]);
  for (int i = 1; i < 6; ++i) EXPECT_NE(where[i], where[0]) << i;
}

// A picture with neither pixels nor a texture is refused with an error.
TEST(FrameConverterWin32, EmptyPictureIsAnError) {
  auto device = open_preferred_device();
  ASSERT_TRUE(device);
  testing::internal::CaptureStderr();
  auto converter = open_frame_converter(*device, 16, 16, 16, 16, 30);
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(converter);
  EXPECT_FALSE((*converter)->convert(BgraImage{nullptr, 16, 16, 64, {}}));
}

}  // namespace
}  // namespace sorvan::video
