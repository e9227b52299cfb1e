#pragma once

// The adapter every video path starts from: a device that the hardware encoders can open, or,
// without one, a software device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/platform_error.h"

namespace sorvan::video {

constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr uint32_t kVendorAmd = 0x1002;
constexpr uint32_t kVendorIntel = 0x8086;

struct GpuDevice {
  std::string adapter_name;
  uint32_t vendor_id = 0;   // 0 for the software device
  std::string render_node;  // "/dev/dri/renderD128"; empty for the software device
  bool has_output = false;  // the device can read the requested monitor
  // The platform's device object (an ID3D11Device* on Windows, released by the deleter); null
  // where pictures stay in system memory.
  std::shared_ptr<void> native;
};

// One adapter found by enumeration, before a device is opened on it.
struct AdapterCandidate {
  std::string name;
  uint32_t vendor_id = 0;
  std::string render_node;
  bool is_software = false;  // a software rasteriser (vgem, vkms, llvmpipe-style nodes)
};

int vendor_rank(uint32_t vendor_id);
// Hardware adapters only, best vendor first; equal ranks keep enumeration order.
std::vector<AdapterCandidate> order_adapters(std::vector<AdapterCandidate> found);
// The same order as positions in `found`, for callers that keep the adapters beside it.
std::vector<size_t> adapter_try_order(const std::vector<AdapterCandidate>& found);

// What DXGI says of one adapter (DXGI_ADAPTER_DESC1): the 128 UTF-16 units of its description,
// its PCI vendor id and its flags.
struct DxgiAdapterDesc {
  std::array<char16_t, 128> description{};
  uint32_t vendor_id = 0;
  uint32_t flags = 0;
};
constexpr uint32_t kDxgiAdapterFlagSoftware = 2;
// The name is the description up to its first NUL, unpaired surrogates replaced by U+FFFD.
AdapterCandidate adapter_candidate(const DxgiAdapterDesc& desc);
// The name of the device made without an adapter when no listed adapter gave one.
inline constexpr const char* kDefaultHardwareAdapterName = "Default Hardware Adapter";

// The CPU's model name from /proc/cpuinfo text, or "Software (CPU)".
std::string software_adapter_name(const std::string& cpuinfo);

// Tries the ordered candidates with `open_node` (true when the node can be used) and returns the
// first that opens, or the software device named `software_name`.
template <typename OpenNode>
GpuDevice choose_device(const std::vector<AdapterCandidate>& ordered, OpenNode&& open_node,
                        const std::string& software_name) {
  for (const AdapterCandidate& c : ordered) {
    if (open_node(c.render_node)) return GpuDevice{c.name, c.vendor_id, c.render_node, false, {}};
  }
  return GpuDevice{software_name, 0, {}, false, {}};
}

// Every device with a render node, in the order the system lists them.
std::vector<AdapterCandidate> enumerate_adapters();

base::PlatformResult<GpuDevice> open_preferred_device();
// The device for the monitor with this handle; where any adapter reaches every monitor, the
// preferred device with an output.
base::PlatformResult<GpuDevice> open_device_for_monitor(int64_t output_id);

}  // namespace sorvan::video
