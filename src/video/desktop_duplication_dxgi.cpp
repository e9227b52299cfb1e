#include <windows.h>

#include <d3d11.h>
#include <dxgi1_5.h>

#include <algorithm>
#include <optional>

#include "base/clock.h"
#include "video/capture_win32.h"
#include "video/d3d11_objects_win32.h"
#include "video/desktop_capture_rules.h"

namespace sorvan::video {
namespace {

// DESKTOP_SWITCHDESKTOP | DESKTOP_READOBJECTS
constexpr ACCESS_MASK kInputDesktopAccess = 0x101;

// The monitor's output as the device itself sees it.
ComPtr<IDXGIOutput1> output_for(ID3D11Device* device, HMONITOR monitor) {
  ComPtr<IDXGIDevice> dxgi;
  ComPtr<IDXGIAdapter> adapter;
  if (FAILED(device->QueryInterface(__uuidof(IDXGIDevice),
                                    reinterpret_cast<void**>(dxgi.GetAddressOf()))) ||
      FAILED(dxgi->GetAdapter(adapter.GetAddressOf()))) {
    return {};
  }
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIOutput> output;
    if (FAILED(adapter->EnumOutputs(i, output.GetAddressOf()))) return {};
    DXGI_OUTPUT_DESC desc{};
    if (FAILED(output->GetDesc(&desc)) || desc.Monitor != monitor) continue;
    ComPtr<IDXGIOutput1> output1;
    if (FAILED(output.As(&output1))) return {};
    return output1;
  }
}

// The monitor's output as the system lists it, when the device's own adapter did not show it.
ComPtr<IDXGIOutput1> listed_output(HMONITOR monitor) {
  ComPtr<IDXGIFactory1> factory;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1),
                                reinterpret_cast<void**>(factory.GetAddressOf())))) {
    return {};
  }
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(i, adapter.GetAddressOf()))) return {};
    for (UINT j = 0;; ++j) {
      ComPtr<IDXGIOutput> output;
      if (FAILED(adapter->EnumOutputs(j, output.GetAddressOf()))) break;
      DXGI_OUTPUT_DESC desc{};
      if (FAILED(output->GetDesc(&desc)) || desc.Monitor != monitor) continue;
      ComPtr<IDXGIOutput1> output1;
      if (SUCCEEDED(output.As(&output1))) return output1;
    }
  }
}

// The newer call lets the system hand out BGRA whatever the desktop's own format.
HRESULT duplicate_output(ID3D11Device* device, IDXGIOutput1* output,
                         ComPtr<IDXGIOutputDuplication>& out) {
  ComPtr<IDXGIOutput5> output5;
  if (SUCCEEDED(output->QueryInterface(__uuidof(IDXGIOutput5),
                                       reinterpret_cast<void**>(output5.GetAddressOf())))) {
    const DXGI_FORMAT formats[] = {DXGI_FORMAT_B8G8R8A8_UNORM};
    ComPtr<IDXGIOutputDuplication> dup;
    if (SUCCEEDED(output5->DuplicateOutput1(device, 0, 1, formats, dup.GetAddressOf())) && dup) {
      out = std::move(dup);
      return S_OK;
    }
  }
  ComPtr<IDXGIOutputDuplication> dup;
  const HRESULT hr = output->DuplicateOutput(device, dup.GetAddressOf());
  if (SUCCEEDED(hr) && !dup) return E_POINTER;
  if (SUCCEEDED(hr)) out = std::move(dup);
  return hr;
}

class DesktopDuplication final : public CaptureBackend {
 public:
  DesktopDuplication(ComPtr<ID3D11Device> device, ComPtr<IDXGIOutput1> output)
      : device_(std::move(device)), output_(std::move(output)) {
    device_->GetImmediateContext(context_.GetAddressOf());
  }
  DesktopDuplication(const DesktopDuplication&) = delete;
  DesktopDuplication& operator=(const DesktopDuplication&) = delete;

  ~DesktopDuplication() override {
    duplication_.Reset();
    if (starting_desktop_ != nullptr && input_desktop_ != nullptr)
      SetThreadDesktop(starting_desktop_);
    if (input_desktop_ != nullptr) CloseDesktop(input_desktop_);
  }

  // The lock screen and elevation prompts live on another desktop; following the input desktop
  // is what lets duplication resume there.
  void switch_to_input_desktop() {
    HDESK desk = OpenInputDesktop(0, FALSE, kInputDesktopAccess);
    if (desk == nullptr) return;
    if (!SetThreadDesktop(desk)) {
      CloseDesktop(desk);
      return;
    }
    if (input_desktop_ != nullptr) CloseDesktop(input_desktop_);
    input_desktop_ = desk;
  }

  base::PlatformResult<void> start() {
    starting_desktop_ = GetThreadDesktop(GetCurrentThreadId());
    switch_to_input_desktop();
    DXGI_OUTPUT_DESC desc{};
    if (const HRESULT hr = output_->GetDesc(&desc); FAILED(hr))
      return std::unexpected(com_error("IDXGIOutput::GetDesc", hr));
    const RECT& r = desc.DesktopCoordinates;
    source_width_ = item_extent(r.right - r.left);
    source_height_ = item_extent(r.bottom - r.top);
    if (const HRESULT hr = duplicate_output(device_.Get(), output_.Get(), duplication_);
        FAILED(hr)) {
      return std::unexpected(com_error("DuplicateOutput", hr));
    }
    return {};
  }

  std::string_view backend_name() const override { return "DXGI"; }
  uint32_t source_width() const override { return source_width_; }
  uint32_t source_height() const override { return source_height_; }

  base::PlatformResult<std::optional<BgraImage>> acquire(int timeout_ms) override {
    const base::Instant now = base::monotonic_now();
    if (!duplication_) {
      if (!duplication_retry_due(last_attempt_, now)) return std::nullopt;
      last_attempt_ = now;
      switch_to_input_desktop();
      if (FAILED(duplicate_output(device_.Get(), output_.Get(), duplication_))) return std::nullopt;
    }
    DXGI_OUTDUPL_FRAME_INFO info{};
    ComPtr<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(static_cast<UINT>(std::max(timeout_ms, 0)),
                                                      &info, resource.GetAddressOf());
    switch (duplication_step(static_cast<uint32_t>(hr))) {
      case DuplicationStep::access_lost:
        duplication_.Reset();
        last_attempt_ = base::monotonic_now();
        return std::nullopt;
      case DuplicationStep::nothing_new:
        return std::nullopt;
      case DuplicationStep::failed:
        return std::unexpected(com_error("AcquireNextFrame", hr));
      case DuplicationStep::picture:
        break;
    }
    std::optional<BgraImage> picture = copy_picture(resource.Get());
    resource.Reset();
    duplication_->ReleaseFrame();  // never held across calls
    return picture;
  }

 private:
  std::optional<BgraImage> copy_picture(IDXGIResource* resource) {
    ComPtr<ID3D11Texture2D> desktop;
    if (resource == nullptr ||
        FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D),
                                        reinterpret_cast<void**>(desktop.GetAddressOf())))) {
      return std::nullopt;
    }
    D3D11_TEXTURE2D_DESC desc{};
    desktop->GetDesc(&desc);
    const uint32_t w = at_least_one(desc.Width);
    const uint32_t h = at_least_one(desc.Height);
    if (!copy_ || w != copy_width_ || h != copy_height_) {
      ComPtr<ID3D11Texture2D> fresh;
      if (SUCCEEDED(create_bgra_copy_texture(device_.Get(), w, h, fresh)) && fresh) {
        copy_ = std::move(fresh);
        copy_width_ = w;
        copy_height_ = h;
        source_width_ = w;
        source_height_ = h;
      }
    }
    if (!copy_) return std::nullopt;
    context_->CopyResource(copy_.Get(), desktop.Get());
    return BgraImage{nullptr, copy_width_, copy_height_, 0, surface_of(copy_.Get())};
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<IDXGIOutput1> output_;
  ComPtr<IDXGIOutputDuplication> duplication_;
  ComPtr<ID3D11Texture2D> copy_;
  uint32_t copy_width_ = 0;
  uint32_t copy_height_ = 0;
  uint32_t source_width_ = 1;
  uint32_t source_height_ = 1;
  std::optional<base::Instant> last_attempt_;
  HDESK starting_desktop_ = nullptr;
  HDESK input_desktop_ = nullptr;
};

}  // namespace

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_desktop_duplication(
    const GpuDevice& device, int64_t monitor_handle) {
  ID3D11Device* d3d = d3d11_device_of(device);
  if (d3d == nullptr) {
    return std::unexpected(com_error("DuplicateOutput (no Direct3D device)", E_POINTER));
  }
  const auto monitor = reinterpret_cast<HMONITOR>(static_cast<intptr_t>(monitor_handle));
  ComPtr<IDXGIOutput1> output = output_for(d3d, monitor);
  if (!output) output = listed_output(monitor);
  if (!output) {
    return std::unexpected(
        com_error("DuplicateOutput (the device shows no such monitor)", DXGI_ERROR_NOT_FOUND));
  }
  auto capture = std::make_unique<DesktopDuplication>(ComPtr<ID3D11Device>(d3d), std::move(output));
  if (auto started = capture->start(); !started) return std::unexpected(started.error());
  return capture;
}

}  // namespace sorvan::video
