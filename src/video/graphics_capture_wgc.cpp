/*
 * Captures a window or monitor through Windows.Graphics.Capture and hands out each picture as a
 * Direct3D texture. create_wgc_capture builds the capture item, the wrapped device, the frame pool
 * and the session in turn, then gives them to a WgcCapture and starts it. From then on the system
 * fills the pool by itself, and acquire takes the newest waiting frame, closes the older ones and
 * copies the picture into a texture of its own. The copy lets the frame's buffer go back to the
 * pool at once. Failures come back as errors that name the call.
 */
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <roapi.h>
#include <winstring.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "base/wide_text_win32.h"
#include "video/capture_win32.h"
#include "video/d3d11_objects_win32.h"
#include "video/desktop_capture_rules.h"
#include "video/graphics_capture_abi_win32.h"

namespace sorvan::video {
namespace {

constexpr const wchar_t* kItemClass = L"Windows.Graphics.Capture.GraphicsCaptureItem";
constexpr const wchar_t* kFramePoolClass = L"Windows.Graphics.Capture.Direct3D11CaptureFramePool";
// While acquire holds one frame, the system still has other buffers to fill.
constexpr int32_t kPoolBuffers = 3;

// Gets the class's factory as interface T. The string reference borrows class_name and lives in
// header, so nothing is allocated or deleted, but both must outlive the use of name.
template <typename T>
HRESULT activation_factory(const wchar_t* class_name, ComPtr<T>& out) {
  HSTRING_HEADER header{};
  HSTRING name = nullptr;
  const HRESULT hr = WindowsCreateStringReference(
      class_name, static_cast<UINT32>(std::wcslen(class_name)), &header, &name);
  if (FAILED(hr)) return hr;
  return RoGetActivationFactory(name, __uuidof(T), reinterpret_cast<void**>(out.GetAddressOf()));
}

base::PlatformError factory_error(const wchar_t* class_name, HRESULT hr) {
  return com_error(fmt::format("RoGetActivationFactory({})", base::wide_to_utf8(class_name)), hr);
}

// Looked up at run time so the program starts on systems whose d3d11.dll lacks the export.
HRESULT wrap_device(ID3D11Device* device, ComPtr<wgc::IDirect3DDevice>& out) {
  ComPtr<IDXGIDevice> dxgi;
  HRESULT hr =
      device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(dxgi.GetAddressOf()));
  if (FAILED(hr)) return hr;
  // Adds no reference, so there is nothing to free. The module is already loaded, since the caller
  // holds a device made by it.
  HMODULE d3d11 = GetModuleHandleW(L"d3d11.dll");
  if (d3d11 == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  const auto create = reinterpret_cast<wgc::CreateDeviceFromDxgi>(
      reinterpret_cast<void*>(GetProcAddress(d3d11, "CreateDirect3D11DeviceFromDXGIDevice")));
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  ComPtr<IInspectable> inspectable;
  hr = create(dxgi.Get(), inspectable.GetAddressOf());
  if (FAILED(hr)) return hr;
  if (!inspectable) return E_POINTER;
  // The export returns a plain IInspectable; As queries it for the device interface that the frame
  // pool takes.
  return inspectable.As(&out);
}

// A success that gave no object is reported as a null pointer.
HRESULT or_pointer(HRESULT hr) {
  return FAILED(hr) ? hr : E_POINTER;
}

// Accepts null and objects that can't be closed, and ignores a failing Close, so cleanup paths can
// call it without checks.
void close_quietly(IUnknown* object) {
  if (object == nullptr) return;
  ComPtr<wgc::IClosable> closable;
  if (SUCCEEDED(object->QueryInterface(__uuidof(wgc::IClosable),
                                       reinterpret_cast<void**>(closable.GetAddressOf())))) {
    closable->Close();
  }
}

// Owns the whole capture chain and one copy texture. Pictures handed out refer to that texture, so
// the next acquire that finds a frame of the same size overwrites the previous picture; a caller
// that needs it longer must copy it first.
class WgcCapture final : public CaptureBackend {
 public:
  WgcCapture(ComPtr<ID3D11Device> device, ComPtr<wgc::IGraphicsCaptureItem> item,
             ComPtr<wgc::IDirect3D11CaptureFramePool> pool,
             ComPtr<wgc::IGraphicsCaptureSession> session, wgc::SizeInt32 size)
      : device_(std::move(device)),
        item_(std::move(item)),
        pool_(std::move(pool)),
        session_(std::move(session)),
        source_width_(item_extent(size.width)),
        source_height_(item_extent(size.height)) {
    // The immediate context is fetched once and kept for the copy made in each acquire.
    device_->GetImmediateContext(context_.GetAddressOf());
  }
  WgcCapture(const WgcCapture&) = delete;
  WgcCapture& operator=(const WgcCapture&) = delete;
  // The session is closed before the pool, so that frames stop coming before their buffers go
  // away. This also serves a capture whose start failed.
  ~WgcCapture() override {
    close_quietly(session_.Get());
    close_quietly(pool_.Get());
  }

  HRESULT start() { return session_->StartCapture(); }

  std::string_view backend_name() const override { return "WGC"; }
  uint32_t source_width() const override { return source_width_; }
  uint32_t source_height() const override { return source_height_; }

  // Never waits: frames arrive on system threads into the free-threaded pool.
  base::PlatformResult<std::optional<BgraImage>> acquire(int) override {
    using Frame = ComPtr<wgc::IDirect3D11CaptureFrame>;
    // A failing TryGetNextFrame ends the frames available now.
    const std::optional<Frame> newest = take_newest_frame(
        [this]() -> std::optional<Frame> {
          Frame frame;
          // An empty pool can answer with success and a null frame, so either sign ends the
          // draining.
          if (FAILED(pool_->TryGetNextFrame(frame.GetAddressOf())) || !frame) return std::nullopt;
          return frame;
        },
        [](const Frame& older) { close_quietly(older.Get()); });
    // No new frame is a normal outcome, not an error: the caller gets an empty optional.
    if (!newest) return std::nullopt;
    // The copy is issued before the frame is closed, because closing returns the buffer to the
    // pool for reuse. Holding the result in a variable lets the frame be closed after a failed
    // copy too.
    auto picture = copy_frame(newest->Get());
    close_quietly(newest->Get());
    return picture;
  }

 private:
  base::PlatformResult<std::optional<BgraImage>> copy_frame(wgc::IDirect3D11CaptureFrame* frame) {
    ComPtr<wgc::IDirect3DSurface> surface;
    HRESULT hr = frame->get_Surface(surface.GetAddressOf());
    if (FAILED(hr) || !surface)
      return std::unexpected(com_error("Direct3D11CaptureFrame.Surface", or_pointer(hr)));
    ComPtr<wgc::IDirect3DDxgiInterfaceAccess> access;
    // The surface is a Windows Runtime object; this interface gives access to the Direct3D texture
    // beneath it.
    hr = surface.As(&access);
    if (FAILED(hr)) return std::unexpected(com_error("IDirect3DDxgiInterfaceAccess", hr));
    ComPtr<ID3D11Texture2D> texture;
    hr = access->GetInterface(__uuidof(ID3D11Texture2D),
                              reinterpret_cast<void**>(texture.GetAddressOf()));
    if (FAILED(hr) || !texture)
      return std::unexpected(com_error("GetInterface(ID3D11Texture2D)", or_pointer(hr)));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    const uint32_t w = at_least_one(desc.Width);
    const uint32_t h = at_least_one(desc.Height);
    // CopyResource needs both textures to have equal dimensions. The first frame creates the copy,
    // further frames of 1920 × 1080 reuse it, and one of 1280 × 720 replaces it.
    if (!copy_ || w != copy_width_ || h != copy_height_) {
      ComPtr<ID3D11Texture2D> fresh;
      hr = create_bgra_copy_texture(device_.Get(), w, h, fresh);
      if (FAILED(hr)) return std::unexpected(com_error("CreateTexture2D", hr));
      if (!fresh) {
        std::fputs("WGC copy_tex missing\n", stderr);
        std::abort();
      }
      // Texture and sizes change together and only after a successful creation, so a failure
      // leaves the old set consistent.
      copy_ = std::move(fresh);
      // From the first copied frame on, the reported source size is that of the frame's texture,
      // no longer that of the item.
      copy_width_ = source_width_ = w;
      copy_height_ = source_height_ = h;
    }
    // Returns no status and only queues the work on the device, so errors can't be noticed here.
    context_->CopyResource(copy_.Get(), texture.Get());
    // No pixels are read back to system memory; the picture carries the texture instead.
    return BgraImage{nullptr, copy_width_, copy_height_, 0, surface_of(copy_.Get())};
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<wgc::IGraphicsCaptureItem> item_;
  ComPtr<wgc::IDirect3D11CaptureFramePool> pool_;
  ComPtr<wgc::IGraphicsCaptureSession> session_;
  ComPtr<ID3D11Texture2D> copy_;
  // Size of copy_; 0 until the first frame arrives.
  uint32_t copy_width_ = 0;
  uint32_t copy_height_ = 0;
  uint32_t source_width_;
  uint32_t source_height_;
};

// The pointer is drawn into the picture and no border is shown, where the system offers either.
void set_session_options(wgc::IGraphicsCaptureSession* session) {
  // Each option sits in its own interface. Where a query or a setter fails, the system's default
  // stays and the capture goes on.
  ComPtr<wgc::IGraphicsCaptureSession2> s2;
  if (SUCCEEDED(session->QueryInterface(__uuidof(wgc::IGraphicsCaptureSession2),
                                        reinterpret_cast<void**>(s2.GetAddressOf())))) {
    s2->put_IsCursorCaptureEnabled(true);
  }
  ComPtr<wgc::IGraphicsCaptureSession3> s3;
  if (SUCCEEDED(session->QueryInterface(__uuidof(wgc::IGraphicsCaptureSession3),
                                        reinterpret_cast<void**>(s3.GetAddressOf())))) {
    s3->put_IsBorderRequired(false);
  }
}

}  // namespace

base::PlatformResult<std::unique_ptr<CaptureBackend>> create_wgc_capture(const GpuDevice& device,
                                                                         WgcTarget kind,
                                                                         int64_t handle) {
  ID3D11Device* d3d = d3d11_device_of(device);
  if (d3d == nullptr) {
    return std::unexpected(com_error("Windows.Graphics.Capture (no Direct3D device)", E_POINTER));
  }
  // The factory first: where the runtime class is missing this fails cleanly, while wrapping the
  // device is not safe to try on every system that lacks the capture API.
  ComPtr<wgc::IGraphicsCaptureItemInterop> interop;
  HRESULT hr = activation_factory(kItemClass, interop);
  if (FAILED(hr) || !interop) return std::unexpected(factory_error(kItemClass, or_pointer(hr)));

  ComPtr<wgc::IGraphicsCaptureItem> item;
  // The handle travels as a 64-bit integer and is narrowed to pointer size before it becomes a
  // window or monitor handle.
  const auto raw = static_cast<intptr_t>(handle);
  hr = kind == WgcTarget::window
           ? interop->CreateForWindow(reinterpret_cast<HWND>(raw),
                                      __uuidof(wgc::IGraphicsCaptureItem),
                                      reinterpret_cast<void**>(item.GetAddressOf()))
           : interop->CreateForMonitor(reinterpret_cast<HMONITOR>(raw),
                                       __uuidof(wgc::IGraphicsCaptureItem),
                                       reinterpret_cast<void**>(item.GetAddressOf()));
  // Chosen by the same test as the call above, so an error names the call that was made.
  const char* create_call = kind == WgcTarget::window ? "CreateForWindow" : "CreateForMonitor";
  if (FAILED(hr)) return std::unexpected(com_error(create_call, hr));
  if (!item) return std::unexpected(com_error(create_call, E_POINTER));
  wgc::SizeInt32 size{};
  hr = item->get_Size(&size);
  if (FAILED(hr)) return std::unexpected(com_error("GraphicsCaptureItem.Size", hr));

  ComPtr<wgc::IDirect3DDevice> wrapped;
  hr = wrap_device(d3d, wrapped);
  if (FAILED(hr)) return std::unexpected(com_error("CreateDirect3D11DeviceFromDXGIDevice", hr));

  ComPtr<wgc::IDirect3D11CaptureFramePoolStatics2> statics;
  hr = activation_factory(kFramePoolClass, statics);
  if (FAILED(hr) || !statics)
    return std::unexpected(factory_error(kFramePoolClass, or_pointer(hr)));
  ComPtr<wgc::IDirect3D11CaptureFramePool> pool;
  // The buffers get the item's size as read above, at the moment of creation.
  hr = statics->CreateFreeThreaded(wrapped.Get(), wgc::kPixelFormatBgra8, kPoolBuffers, size,
                                   pool.GetAddressOf());
  if (FAILED(hr) || !pool) return std::unexpected(com_error("CreateFreeThreaded", or_pointer(hr)));

  ComPtr<wgc::IGraphicsCaptureSession> session;
  hr = pool->CreateCaptureSession(item.Get(), session.GetAddressOf());
  if (FAILED(hr) || !session) {
    // No WgcCapture exists yet whose destructor would close the pool, so it is closed by hand.
    close_quietly(pool.Get());
    return std::unexpected(com_error("CreateCaptureSession", or_pointer(hr)));
  }
  // Set before the start, so that the options already hold for the first frame.
  set_session_options(session.Get());
  auto capture = std::make_unique<WgcCapture>(ComPtr<ID3D11Device>(d3d), std::move(item),
                                              std::move(pool), std::move(session), size);
  // A failed start closes the session and the pool through the capture's end.
  hr = capture->start();
  if (FAILED(hr)) return std::unexpected(com_error("StartCapture", hr));
  return capture;
}

}  // namespace sorvan::video
