#include <span>

#include "audio/loopback_wasapi.h"
#include "base/platform_error_win32.h"

namespace sorvan::audio {
namespace {

class WasapiCapture final : public LoopbackCapture {
 public:
  WasapiCapture(ComPtr<IAudioClient> client, ComPtr<IAudioCaptureClient> capture)
      : client_(std::move(client)), capture_(std::move(capture)) {}
  WasapiCapture(const WasapiCapture&) = delete;
  WasapiCapture& operator=(const WasapiCapture&) = delete;
  ~WasapiCapture() override { client_->Stop(); }

  base::PlatformResult<void> drain(CaptureSink& sink) override {
    UINT32 next = 0;
    if (const HRESULT hr = capture_->GetNextPacketSize(&next); FAILED(hr))
      return std::unexpected(base::hresult_error(hr));
    while (next != 0) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
          FAILED(hr)) {
        return std::unexpected(base::hresult_error(hr));
      }
      if (data == nullptr || (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        sink.silence(frames);
      } else {
        // The stream was opened in our packet format, so the buffer is interleaved 16-bit
        // stereo as it stands.
        sink.samples(
            std::span(reinterpret_cast<const int16_t*>(data), size_t{frames} * kCaptureChannels));
      }
      // A release that fails leaves nothing to recover; the next GetBuffer says if it matters.
      capture_->ReleaseBuffer(frames);
      if (const HRESULT hr = capture_->GetNextPacketSize(&next); FAILED(hr))
        return std::unexpected(base::hresult_error(hr));
    }
    return {};
  }

 private:
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
};

}  // namespace

std::unique_ptr<LoopbackCapture> make_wasapi_capture(ComPtr<IAudioClient> client,
                                                     ComPtr<IAudioCaptureClient> capture) {
  return std::make_unique<WasapiCapture>(std::move(client), std::move(capture));
}

WAVEFORMATEX loopback_capture_format() {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = kCaptureChannels;
  format.nSamplesPerSec = kCaptureSampleRate;
  format.wBitsPerSample = kCaptureBitsPerSample;
  format.nBlockAlign = format.nChannels * format.wBitsPerSample / 8;
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

base::PlatformResult<std::unique_ptr<LoopbackCapture>> start_wasapi_capture(
    ComPtr<IAudioClient> client, DWORD stream_flags) {
  const WAVEFORMATEX format = loopback_capture_format();
  if (const HRESULT hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, stream_flags,
                                            kLoopbackBufferDuration, 0, &format, nullptr);
      FAILED(hr)) {
    return std::unexpected(base::hresult_error(hr));
  }
  ComPtr<IAudioCaptureClient> capture;
  if (const HRESULT hr = client->GetService(IID_PPV_ARGS(&capture)); FAILED(hr))
    return std::unexpected(base::hresult_error(hr));
  if (!capture) return std::unexpected(base::hresult_error(E_NOINTERFACE));
  if (const HRESULT hr = client->Start(); FAILED(hr))
    return std::unexpected(base::hresult_error(hr));
  return make_wasapi_capture(std::move(client), std::move(capture));
}

}  // namespace sorvan::audio
