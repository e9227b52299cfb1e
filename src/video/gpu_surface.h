#pragma once

// A picture that lives in a texture of the capture's device rather than in system memory.

#include <cstdint>
#include <memory>

namespace sorvan::video {

// On Windows `texture` is an ID3D11Texture2D* of the capture's device, kept alive by the
// shared_ptr (its deleter releases the reference). Empty where pictures are in system memory.
struct GpuSurface {
  std::shared_ptr<void> texture;
  uint32_t subresource = 0;

  explicit operator bool() const { return texture != nullptr; }
};

}  // namespace sorvan::video
