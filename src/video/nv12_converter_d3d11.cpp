#include <windows.h>

#include <d3d11.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/core.h>

#include "video/d3d11_objects_win32.h"
#include "video/frame_converter.h"

namespace sorvan::video {
namespace {

[[noreturn]] void invariant_failure(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

HRESULT or_pointer(HRESULT hr) {
  return FAILED(hr) ? hr : E_POINTER;
}

// Full-range RGB in, limited-range (16-235) BT.709 YCbCr out.
D3D11_VIDEO_PROCESSOR_COLOR_SPACE colour_space(UINT nominal_range) {
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE cs{};
  cs.Usage = 0;
  cs.RGB_Range = 0;
  cs.YCbCr_Matrix = 1;
  cs.YCbCr_xvYCC = 0;
  cs.Nominal_Range = nominal_range;
  return cs;
}

struct RingSlot {
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11VideoProcessorOutputView> view;
};

// The device's video processor: one blit per picture into a ring of six NV12 textures.
class VideoProcessorConverter final : public FrameConverter {
 public:
  static base::PlatformResult<std::unique_ptr<FrameConverter>> open(
      ID3D11Device* device, uint32_t source_width, uint32_t source_height, uint32_t output_width,
      uint32_t output_height, uint32_t fps) {
    auto c = std::unique_ptr<VideoProcessorConverter>(new VideoProcessorConverter);
    c->device_ = device;
    device->GetImmediateContext(c->context_.GetAddressOf());
    c->source_width_ = source_width;
    c->source_height_ = source_height;
    c->output_width_ = output_width & ~1u;
    c->output_height_ = output_height & ~1u;
    HRESULT hr = c->device_.As(&c->video_device_);
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11VideoDevice", hr));
    hr = c->context_.As(&c->video_context_);
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11VideoContext", hr));

    D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
    content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
    content.InputFrameRate = DXGI_RATIONAL{fps, 1};
    content.InputWidth = source_width;
    content.InputHeight = source_height;
    content.OutputFrameRate = DXGI_RATIONAL{fps, 1};
    content.OutputWidth = c->output_width_;
    content.OutputHeight = c->output_height_;
    content.Usage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;
    hr = c->video_device_->CreateVideoProcessorEnumerator(&content, c->enumerator_.GetAddressOf());
    if (FAILED(hr) || !c->enumerator_)
      return std::unexpected(com_error("CreateVideoProcessorEnumerator", or_pointer(hr)));
    hr = c->video_device_->CreateVideoProcessor(c->enumerator_.Get(), 0,
                                                c->processor_.GetAddressOf());
    if (FAILED(hr) || !c->processor_)
      return std::unexpected(com_error("CreateVideoProcessor", or_pointer(hr)));

    ID3D11VideoContext* vc = c->video_context_.Get();
    ID3D11VideoProcessor* vp = c->processor_.Get();
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE in = colour_space(2);   // 0-255
    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE out = colour_space(1);  // 16-235
    vc->VideoProcessorSetStreamColorSpace(vp, 0, &in);
    vc->VideoProcessorSetOutputColorSpace(vp, &out);
    c->set_source_rect();
    const RECT dest{0, 0, static_cast<LONG>(c->output_width_),
                    static_cast<LONG>(c->output_height_)};
    vc->VideoProcessorSetStreamDestRect(vp, 0, TRUE, &dest);
    vc->VideoProcessorSetOutputTargetRect(vp, TRUE, &dest);

    for (RingSlot& slot : c->ring_) {
      if (auto made = c->make_slot(slot); !made) return std::unexpected(made.error());
    }
    return std::unique_ptr<FrameConverter>(std::move(c));
  }

  std::string_view where() const override { return "GPU"; }

  base::PlatformResult<Nv12Image> convert(const BgraImage& source) override {
    ID3D11Texture2D* texture = texture_of(source.surface);
    if (texture == nullptr) {
      auto uploaded = upload(source);
      if (!uploaded) return std::unexpected(uploaded.error());
      texture = *uploaded;
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (desc.Width != source_width_ || desc.Height != source_height_) {
      source_width_ = desc.Width;
      source_height_ = desc.Height;
      set_source_rect();
    }
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC view_desc{};
    view_desc.FourCC = 0;
    view_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    view_desc.Texture2D.MipSlice = 0;
    view_desc.Texture2D.ArraySlice = 0;
    ComPtr<ID3D11VideoProcessorInputView> input;
    HRESULT hr = video_device_->CreateVideoProcessorInputView(texture, enumerator_.Get(),
                                                              &view_desc, input.GetAddressOf());
    if (FAILED(hr) || !input)
      return std::unexpected(com_error("CreateVideoProcessorInputView", or_pointer(hr)));
    RingSlot& slot = ring_[counter_ % ring_.size()];
    ++counter_;
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input.Get();
    hr = video_context_->VideoProcessorBlt(processor_.Get(), slot.view.Get(), 0, 1, &stream);
    if (FAILED(hr)) return std::unexpected(com_error("VideoProcessorBlt", hr));
    return Nv12Image{
        nullptr, nullptr, output_width_, output_height_, 0, 0, surface_of(slot.texture.Get())};
  }

 private:
  VideoProcessorConverter() = default;

  void set_source_rect() {
    const RECT r{0, 0, static_cast<LONG>(source_width_), static_cast<LONG>(source_height_)};
    video_context_->VideoProcessorSetStreamSourceRect(processor_.Get(), 0, TRUE, &r);
  }

  base::PlatformResult<void> make_slot(RingSlot& slot) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = output_width_;
    desc.Height = output_height_;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    HRESULT hr = device_->CreateTexture2D(&desc, nullptr, slot.texture.GetAddressOf());
    if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D(NV12)", hr));
    if (!slot.texture) invariant_failure("NV12 texture creation failed");
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC view{};
    view.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    view.Texture2D.MipSlice = 0;
    hr = video_device_->CreateVideoProcessorOutputView(slot.texture.Get(), enumerator_.Get(), &view,
                                                       slot.view.GetAddressOf());
    if (FAILED(hr)) return std::unexpected(com_error("CreateVideoProcessorOutputView", hr));
    if (!slot.view) invariant_failure("VideoProcessorOutputView creation failed");
    return {};
  }

  // Pictures made in system memory (the black frame, the benchmark's pattern) go up first.
  base::PlatformResult<ID3D11Texture2D*> upload(const BgraImage& source) {
    if (source.pixels == nullptr || source.width == 0 || source.height == 0 ||
        source.stride < size_t{source.width} * 4) {
      return std::unexpected(com_error("convert_to_nv12 (empty source picture)", E_INVALIDARG));
    }
    if (!upload_ || upload_width_ != source.width || upload_height_ != source.height) {
      ComPtr<ID3D11Texture2D> fresh;
      const HRESULT hr =
          create_bgra_copy_texture(device_.Get(), source.width, source.height, fresh);
      if (FAILED(hr) || !fresh)
        return std::unexpected(com_error("CreateTexture2D", or_pointer(hr)));
      upload_ = std::move(fresh);
      upload_width_ = source.width;
      upload_height_ = source.height;
    }
    context_->UpdateSubresource(upload_.Get(), 0, nullptr, source.pixels,
                                static_cast<UINT>(source.stride), 0);
    return upload_.Get();
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11VideoDevice> video_device_;
  ComPtr<ID3D11VideoContext> video_context_;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
  ComPtr<ID3D11VideoProcessor> processor_;
  std::array<RingSlot, kNv12RingSize> ring_;
  uint64_t counter_ = 0;
  uint32_t source_width_ = 0;
  uint32_t source_height_ = 0;
  uint32_t output_width_ = 0;
  uint32_t output_height_ = 0;
  ComPtr<ID3D11Texture2D> upload_;
  uint32_t upload_width_ = 0;
  uint32_t upload_height_ = 0;
};

// Without a video processor the portable converter reads each GPU picture through one staging
// copy; pictures already in system memory go to it directly.
class StagingCpuConverter final : public FrameConverter {
 public:
  StagingCpuConverter(ID3D11Device* device, std::unique_ptr<FrameConverter> cpu)
      : device_(device), cpu_(std::move(cpu)) {
    device_->GetImmediateContext(context_.GetAddressOf());
  }

  std::string_view where() const override { return "CPU"; }

  base::PlatformResult<Nv12Image> convert(const BgraImage& source) override {
    ID3D11Texture2D* texture = texture_of(source.surface);
    if (texture == nullptr) return cpu_->convert(source);
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    if (desc.Format != DXGI_FORMAT_B8G8R8A8_UNORM) {
      return std::unexpected(com_error("convert_to_nv12 (the texture is not BGRA)", E_INVALIDARG));
    }
    if (!staging_ || staging_width_ != desc.Width || staging_height_ != desc.Height) {
      D3D11_TEXTURE2D_DESC s{};
      s.Width = desc.Width;
      s.Height = desc.Height;
      s.MipLevels = 1;
      s.ArraySize = 1;
      s.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
      s.SampleDesc.Count = 1;
      s.Usage = D3D11_USAGE_STAGING;
      s.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ComPtr<ID3D11Texture2D> fresh;
      const HRESULT hr = device_->CreateTexture2D(&s, nullptr, fresh.GetAddressOf());
      if (FAILED(hr) || !fresh)
        return std::unexpected(com_error("CreateTexture2D(staging)", or_pointer(hr)));
      staging_ = std::move(fresh);
      staging_width_ = desc.Width;
      staging_height_ = desc.Height;
    }
    context_->CopySubresourceRegion(staging_.Get(), 0, 0, 0, 0, texture, source.surface.subresource,
                                    nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return std::unexpected(com_error("ID3D11DeviceContext::Map", hr));
    const BgraImage in_memory{
        static_cast<const uint8_t*>(mapped.pData), desc.Width, desc.Height, mapped.RowPitch, {}};
    auto out = cpu_->convert(in_memory);  // the converter copies into its own ring
    context_->Unmap(staging_.Get(), 0);
    return out;
  }

 private:
  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  std::unique_ptr<FrameConverter> cpu_;
  ComPtr<ID3D11Texture2D> staging_;
  uint32_t staging_width_ = 0;
  uint32_t staging_height_ = 0;
};

}  // namespace

base::PlatformResult<std::unique_ptr<FrameConverter>> open_frame_converter(
    const GpuDevice& device, uint32_t source_width, uint32_t source_height, uint32_t output_width,
    uint32_t output_height, uint32_t fps) {
  auto cpu =
      open_cpu_frame_converter(source_width, source_height, output_width, output_height, fps);
  if (!cpu) return std::unexpected(cpu.error());
  ID3D11Device* d3d = d3d11_device_of(device);
  if (d3d == nullptr) return cpu;
  auto gpu = VideoProcessorConverter::open(d3d, source_width, source_height, output_width,
                                           output_height, fps);
  if (gpu) return gpu;
  fmt::print(stderr,
             "[sorvan-native] D3D11 video processor unavailable ({}), converting to NV12 on the "
             "CPU\n",
             gpu.error().diagnostic());
  std::fflush(stderr);
  return std::make_unique<StagingCpuConverter>(d3d, std::move(*cpu));
}

}  // namespace sorvan::video
