/*
 * Offers no graphics device: enumeration gives an empty list, and both ways of opening one return
 * a not_available_yet error that names D3D11CreateDevice.
 */
#include <string>
#include <vector>

#include "video/gpu_device.h"
#include "video/media_unavailable_win32.h"

namespace sorvan::video {

std::vector<AdapterCandidate> enumerate_adapters() {
  return {};
}

base::PlatformResult<GpuDevice> open_preferred_device() {
  return std::unexpected(not_available_yet("D3D11CreateDevice"));
}

base::PlatformResult<GpuDevice> open_device_for_monitor(int64_t) {
  return std::unexpected(not_available_yet("D3D11CreateDevice"));
}

}  // namespace sorvan::video
