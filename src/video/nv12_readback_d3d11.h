#pragma once

// NV12 pictures that live in a device texture, copied to system memory for the encoders that
// read memory (OpenH264, Windows' software transform).

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <vector>

#include "base/platform_error.h"
#include "video/nv12_converter.h"

namespace sorvan::video {

class Nv12Readback {
 public:
  // A view of this object's memory, valid until the next read.
  base::PlatformResult<Nv12Image> read(const Nv12Image& picture);

 private:
  Microsoft::WRL::ComPtr<ID3D11Texture2D> staging_;
  D3D11_TEXTURE2D_DESC staging_desc_{};
  std::vector<uint8_t> bytes_;
};

}  // namespace sorvan::video
