/*
 * Opens Direct3D 11 devices on the adapters that DXGI lists. Both open functions list the adapters
 * through a factory, pick candidates by vendor rank or by the monitor they drive, and hand them to
 * try_adapter, which creates the device and turns on its thread protection. An adapter that gives
 * no device lets the search go on, while other failures inside try_adapter end it with an error.
 * The monitor search falls back to the preferred device, and that one to the system's default
 * hardware device.
 */
#include <windows.h>

#include <d3d10.h>
#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video/d3d11_objects_win32.h"
#include "video/gpu_device.h"

namespace sorvan::video {
namespace {

// Keeps the COM adapter beside its plain description, so that one position from adapter_try_order
// finds both.
struct ListedAdapter {
  ComPtr<IDXGIAdapter1> adapter;
  AdapterCandidate candidate;
};

// Every adapter whose description can be read, in the order DXGI lists them.
std::vector<ListedAdapter> list_adapters(IDXGIFactory1* factory) {
  std::vector<ListedAdapter> out;
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    // Running past the last adapter is reported as a failure too, so this is the loop's normal
    // end.
    if (FAILED(factory->EnumAdapters1(i, adapter.GetAddressOf()))) break;
    DXGI_ADAPTER_DESC1 raw{};
    // A skipped adapter leaves no gap, so positions in the result can differ from DXGI's indices.
    if (FAILED(adapter->GetDesc1(&raw))) continue;
    DxgiAdapterDesc desc;
    // The copy crosses from wchar_t to char16_t, which is sound only while both arrays have the
    // same byte size.
    static_assert(sizeof raw.Description == sizeof desc.description);
    std::memcpy(desc.description.data(), raw.Description, sizeof raw.Description);
    desc.vendor_id = raw.VendorId;
    desc.flags = raw.Flags;
    out.push_back(ListedAdapter{std::move(adapter), adapter_candidate(desc)});
  }
  return out;
}

base::PlatformResult<ComPtr<IDXGIFactory1>> open_factory() {
  ComPtr<IDXGIFactory1> factory;
  const HRESULT hr =
      CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(com_error("CreateDXGIFactory1", hr));
  return factory;
}

// The flags every later stage needs: BGRA for the captures, video for the processor and the
// encoders.
HRESULT create_device(IDXGIAdapter* adapter, ComPtr<ID3D11Device>& device,
                      ComPtr<ID3D11DeviceContext>& context) {
  // Highest level first: the runtime takes the first one the adapter supports, and creation fails
  // below 11_0.
  static constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  // Direct3D rejects an explicit adapter combined with the HARDWARE driver type, so UNKNOWN goes
  // with an adapter and HARDWARE with null.
  return D3D11CreateDevice(
      adapter, adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE, nullptr,
      D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT, kLevels, 2,
      D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, context.GetAddressOf());
}

// The immediate context is shared with the encoder's own threads.
base::PlatformResult<void> protect_for_threads(ID3D11Device* device) {
  ComPtr<ID3D10Multithread> multithread;
  const HRESULT hr = device->QueryInterface(__uuidof(ID3D10Multithread),
                                            reinterpret_cast<void**>(multithread.GetAddressOf()));
  if (FAILED(hr)) return std::unexpected(com_error("ID3D10Multithread", hr));
  multithread->SetMultithreadProtected(TRUE);
  return {};
}

// The callers' ComPtr gives up its reference on return, so the record needs the one it gets
// through share_com.
GpuDevice record(std::string name, uint32_t vendor_id, ID3D11Device* device, bool has_output) {
  return GpuDevice{std::move(name), vendor_id, {}, has_output, share_com(device)};
}

// Creates the device on `adapter`; nullopt when the adapter gives none, so the next is tried.
base::PlatformResult<std::optional<GpuDevice>> try_adapter(IDXGIAdapter1* adapter1,
                                                           const AdapterCandidate& candidate,
                                                           bool has_output) {
  ComPtr<IDXGIAdapter> adapter;
  const HRESULT qi = adapter1->QueryInterface(__uuidof(IDXGIAdapter),
                                              reinterpret_cast<void**>(adapter.GetAddressOf()));
  // Only a failed device creation yields nullopt; an error here or from the thread protection
  // stops the caller's search.
  if (FAILED(qi)) return std::unexpected(com_error("IDXGIAdapter", qi));
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  if (FAILED(create_device(adapter.Get(), device, context)) || !device || !context) {
    return std::nullopt;
  }
  if (auto ok = protect_for_threads(device.Get()); !ok) return std::unexpected(ok.error());
  return record(candidate.name, candidate.vendor_id, device.Get(), has_output);
}

// For states that a successful call rules out: prints the message and ends the process instead of
// returning an error.
[[noreturn]] void invariant_failure(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// A null adapter leaves the choice to the system. No description is read, so the vendor id stays 0
// and the name is the fixed default.
base::PlatformResult<GpuDevice> open_default_device() {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  const HRESULT hr = create_device(nullptr, device, context);
  if (FAILED(hr)) return std::unexpected(com_error("D3D11CreateDevice", hr));
  if (!device) invariant_failure("D3D11CreateDevice returned Ok with None device");
  if (!context) invariant_failure("D3D11CreateDevice returned Ok with None context");
  if (auto ok = protect_for_threads(device.Get()); !ok) return std::unexpected(ok.error());
  return record(kDefaultHardwareAdapterName, 0, device.Get(), false);
}

// An output whose description can't be read counts as not showing the monitor.
bool shows_monitor(IDXGIOutput* output, HMONITOR monitor) {
  DXGI_OUTPUT_DESC desc{};
  return SUCCEEDED(output->GetDesc(&desc)) && desc.Monitor == monitor;
}

}  // namespace

std::vector<AdapterCandidate> enumerate_adapters() {
  auto factory = open_factory();
  // A failed factory looks the same to the caller as a system without adapters.
  if (!factory) return {};
  std::vector<AdapterCandidate> out;
  for (ListedAdapter& a : list_adapters(factory->Get())) out.push_back(std::move(a.candidate));
  return out;
}

base::PlatformResult<GpuDevice> open_preferred_device() {
  auto factory = open_factory();
  if (!factory) return std::unexpected(factory.error());
  const std::vector<ListedAdapter> listed = list_adapters(factory->Get());
  std::vector<AdapterCandidate> candidates;
  for (const ListedAdapter& a : listed) candidates.push_back(a.candidate);
  // candidates copies listed one for one, so a position in either means the same adapter.
  for (const size_t i : adapter_try_order(candidates)) {
    auto device = try_adapter(listed[i].adapter.Get(), listed[i].candidate, false);
    if (!device) return std::unexpected(device.error());
    // The first star unwraps the result, the second the optional; an empty optional moves on to
    // the next adapter.
    if (*device) return std::move(**device);
  }
  return open_default_device();
}

// Duplication only works on the adapter that drives the monitor, whatever its rank.
base::PlatformResult<GpuDevice> open_device_for_monitor(int64_t output_id) {
  const auto monitor = reinterpret_cast<HMONITOR>(static_cast<intptr_t>(output_id));
  auto factory = open_factory();
  // The preferred path asks for a factory again, and returns the error if that fails as well.
  if (!factory) return open_preferred_device();
  for (const ListedAdapter& a : list_adapters(factory->Get())) {
    if (a.candidate.is_software) continue;
    for (UINT j = 0;; ++j) {
      ComPtr<IDXGIOutput> output;
      if (FAILED(a.adapter->EnumOutputs(j, output.GetAddressOf()))) break;
      if (!shows_monitor(output.Get(), monitor)) continue;
      auto device = try_adapter(a.adapter.Get(), a.candidate, true);
      if (!device) return std::unexpected(device.error());
      // Without a device the scan goes on through the remaining outputs and adapters.
      if (*device) return std::move(**device);
    }
  }
  // A device from here has has_output false, which tells the caller that it was not matched to the
  // monitor.
  return open_preferred_device();
}

}  // namespace sorvan::video
