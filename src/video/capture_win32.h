#pragma once

// The Windows capture backends, opened on the device of the pipeline.

#include <cstdint>
#include <memory>

#include "base/platform_error.h"
#include "video/capture_backend.h"
#include "video/gpu_device.h"

namespace sorvan::video {

// DXGI desktop duplication of the monitor on `device` (which must drive it). Backend "DXGI".
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_desktop_duplication(
    const GpuDevice& device, int64_t monitor_handle);

enum class WgcTarget { window, monitor };
// Windows.Graphics.Capture of a window or monitor on `device`. Backend "WGC".
base::PlatformResult<std::unique_ptr<CaptureBackend>> create_wgc_capture(const GpuDevice& device,
                                                                         WgcTarget kind,
                                                                         int64_t handle);

}  // namespace sorvan::video
