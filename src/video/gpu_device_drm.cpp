// Adapter enumeration through libdrm: every DRM device with a render node.

#include <fcntl.h>
#include <unistd.h>
#include <xf86drm.h>

#include <fmt/core.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>

#include "video/gpu_device.h"

namespace sorvan::video {
namespace {

// Deleter for a heap-allocated int that holds a descriptor: closes the descriptor if it is valid,
// then frees the int.
struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

// Drivers that render in software; a render node of theirs is no GPU.
bool is_software_driver(const std::string& driver) {
  return driver == "vgem" || driver == "vkms" || driver == "llvmpipe" || driver == "virtio_gpu_sw";
}

// Returns an empty string when the node can't be opened or gives no version. The adapter is then
// labelled "drm" and is not counted as software.
std::string driver_name(const char* node) {
  const int fd = ::open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0) return {};
  std::unique_ptr<int, FdCloser> owner(new int(fd));
  drmVersionPtr version = drmGetVersion(fd);
  if (version == nullptr) return {};
  // The name is copied out by its length before drmFreeVersion releases the memory behind it.
  std::string name(version->name, version->name_len);
  drmFreeVersion(version);
  return name;
}

// An unreadable file gives empty text, which software_adapter_name turns into its fallback name.
std::string read_cpuinfo() {
  std::ifstream in("/proc/cpuinfo");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only probes the node: the descriptor is closed at once, and the chosen device keeps just the
// path.
bool node_opens(const std::string& node) {
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

std::vector<AdapterCandidate> enumerate_adapters() {
  std::array<drmDevicePtr, 32> devices{};
  // An error comes back as a negative count, so neither the loop nor the freeing below runs.
  const int count = drmGetDevices2(0, devices.data(), static_cast<int>(devices.size()));
  std::vector<AdapterCandidate> found;
  for (int i = 0; i < count && i < static_cast<int>(devices.size()); ++i) {
    const drmDevicePtr d = devices[static_cast<size_t>(i)];
    // available_nodes has one bit per node type; the render type is 2, so the mask is 4.
    if (d == nullptr || (d->available_nodes & (1 << DRM_NODE_RENDER)) == 0) continue;
    AdapterCandidate c;
    c.render_node = d->nodes[DRM_NODE_RENDER];
    const std::string driver = driver_name(d->nodes[DRM_NODE_RENDER]);
    if (d->bustype == DRM_BUS_PCI && d->deviceinfo.pci != nullptr) {
      c.vendor_id = d->deviceinfo.pci->vendor_id;
      c.name =
          fmt::format("PCI {:04x}:{:04x} {} ({})", d->deviceinfo.pci->vendor_id,
                      d->deviceinfo.pci->device_id, driver.empty() ? "drm" : driver, c.render_node);
    } else {
      // Off the PCI bus the vendor id stays 0, which ranks with the unknown vendors at 40.
      c.name = fmt::format("{} ({})", driver.empty() ? "drm" : driver, c.render_node);
    }
    c.is_software = is_software_driver(driver);
    found.push_back(std::move(c));
  }
  if (count > 0) drmFreeDevices(devices.data(), std::min(count, static_cast<int>(devices.size())));
  return found;
}

base::PlatformResult<GpuDevice> open_preferred_device() {
  return choose_device(order_adapters(enumerate_adapters()), node_opens,
                       software_adapter_name(read_cpuinfo()));
}

base::PlatformResult<GpuDevice> open_device_for_monitor(int64_t) {
  auto device = open_preferred_device();
  // The monitor handle is ignored, and the flag is set on the software device as well.
  if (device) device->has_output = true;
  return device;
}

}  // namespace sorvan::video
