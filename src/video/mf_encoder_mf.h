#pragma once

// One H.264 encoder transform of Media Foundation: found by MFTEnumEx, activated on the
// device's DXGI device manager, configured through ICodecAPI and its media types, and driven
// synchronously (ProcessInput / ProcessOutput) or asynchronously (its event queue).

#include <windows.h>

#include <codecapi.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/platform_error.h"
#include "video/h264_encoder.h"
#include "video/mft_encoder_rules.h"

// strmif.h declares ICodecAPI without the IID that __uuidof needs.
__CRT_UUID_DECL(ICodecAPI, 0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8,
                0xda)

namespace sorvan::video {

// Media Foundation started for as long as this is held (its start-up counts references).
class MfStarted {
 public:
  static base::PlatformResult<std::unique_ptr<MfStarted>> start();
  ~MfStarted();
  MfStarted(const MfStarted&) = delete;
  MfStarted& operator=(const MfStarted&) = delete;

 private:
  MfStarted() = default;
};

struct MftFound {
  std::string name;
  MftKind kind = MftKind::hardware;
  Microsoft::WRL::ComPtr<IMFActivate> activate;
};

// H.264 encoders of one kind in the order MFTEnumEx gives them; for software ones only
// Windows' own.
base::PlatformResult<std::vector<MftFound>> enumerate_h264_mfts(MftKind kind);

class MfEncoder {
 public:
  // `d3d_device` is the ID3D11Device the input textures live on, or null for pictures in
  // memory only.
  static base::PlatformResult<std::unique_ptr<MfEncoder>> open(const MftFound& candidate,
                                                               IUnknown* d3d_device,
                                                               const EncoderSettings& limited);
  ~MfEncoder();
  MfEncoder(const MfEncoder&) = delete;
  MfEncoder& operator=(const MfEncoder&) = delete;

  bool is_async() const { return is_async_; }
  bool takes_textures() const { return manager_ != nullptr; }

  // `texture` (an ID3D11Texture2D of the device) when there is one, else the picture's memory.
  base::PlatformResult<std::vector<EncodedPacket>> encode(const Nv12Image& picture,
                                                          IUnknown* texture, uint32_t subresource,
                                                          int64_t sample_time,
                                                          int64_t sample_duration);
  base::PlatformResult<std::vector<EncodedPacket>> drain();
  // Between frames: no support check, failures ignored.
  void set_value(const CodecApiValue& value);

 private:
  MfEncoder() = default;
  base::PlatformResult<void> configure(const MftFound& candidate, IUnknown* d3d_device,
                                       const EncoderSettings& limited);
  base::PlatformResult<Microsoft::WRL::ComPtr<IMFMediaBuffer>> input_buffer(
      const Nv12Image& picture, IUnknown* texture, uint32_t subresource);
  base::PlatformResult<bool> collect_output();
  base::PlatformResult<void> pump_events(bool wait);
  std::vector<EncodedPacket> take_pending();

  std::unique_ptr<MfStarted> started_;  // first in, last out
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> manager_;
  Microsoft::WRL::ComPtr<IMFTransform> transform_;
  Microsoft::WRL::ComPtr<IMFMediaEventGenerator> events_;
  Microsoft::WRL::ComPtr<ICodecAPI> codec_;
  DWORD input_id_ = 0;
  DWORD output_id_ = 0;
  uint32_t output_buffer_bytes_ = kMinOutputBufferBytes;
  bool is_async_ = false;
  bool provides_samples_ = false;
  bool streaming_ = false;
  uint64_t need_input_credits_ = 0;
  std::deque<EncodedPacket> pending_;
  EncoderSettings settings_;
};

}  // namespace sorvan::video
