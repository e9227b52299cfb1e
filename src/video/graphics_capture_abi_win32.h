/*
 * Describes the binary interfaces through which a window or monitor is captured into Direct3D
 * textures. An item names the source, a frame pool made on a wrapped Direct3D device holds the
 * buffers, a session fills them, and each frame's surface leads back to its texture. Base
 * interface, method order and parameter types form a binary contract: a method moved or dropped
 * shifts the slots after it, and calls land in the wrong function. The identifiers at the end give
 * __uuidof its value for each interface.
 */
#pragma once

// The Windows.Graphics.Capture interfaces this program calls, declared from Microsoft's
// documentation (MinGW ships none of them). Methods are listed in vtable order; a slot that is
// never called keeps its place with a plain signature.

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <inspectable.h>

#include <cstdint>

namespace sorvan::video::wgc {

// Passed by value to Recreate and CreateFreeThreaded, so its layout of two 32-bit integers is part
// of the call.
struct SizeInt32 {
  int32_t width;
  int32_t height;
};

// DirectXPixelFormat.B8G8R8A8UIntNormalized
constexpr int32_t kPixelFormatBgra8 = 87;

// IUnknown and IInspectable take three slots each, so the first method of an interface derived
// from IInspectable sits in slot 6.
struct IDirect3DDevice : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Trim() = 0;
};

// The description pointer is left untyped; the surface serves here as the object to query for
// IDirect3DDxgiInterfaceAccess.
struct IDirect3DSurface : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Description(void* description) = 0;
};

// Derives straight from IUnknown, so GetInterface is in slot 3; an IInspectable base would move it
// to 6.
struct IDirect3DDxgiInterfaceAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetInterface(REFIID iid, void** object) = 0;
};

// get_DisplayName has to stay, though only the size is read: it keeps get_Size in slot 7.
struct IGraphicsCaptureItem : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(SizeInt32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Closed(IUnknown* handler, int64_t* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Closed(int64_t token) = 0;
};

// Implemented by the activation factory of the capture item class. It too derives from IUnknown,
// which puts the two methods in slots 3 and 4.
struct IGraphicsCaptureItemInterop : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateForWindow(HWND window, REFIID iid, void** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateForMonitor(HMONITOR monitor, REFIID iid, void** item) = 0;
};

struct IGraphicsCaptureSession : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE StartCapture() = 0;
};

// A separate interface that older systems lack, so callers must accept a failed QueryInterface.
// The Windows type boolean is one byte wide, unlike the four-byte BOOL.
struct IGraphicsCaptureSession2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsCursorCaptureEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsCursorCaptureEnabled(boolean value) = 0;
};

// Queried separately from IGraphicsCaptureSession2, as a system can offer the cursor option
// without this one.
struct IGraphicsCaptureSession3 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_IsBorderRequired(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBorderRequired(boolean value) = 0;
};

// The frame holds one of the pool's buffers until it is closed or released.
struct IDirect3D11CaptureFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Surface(IDirect3DSurface** surface) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(int64_t* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentSize(SizeInt32* size) = 0;
};

// TryGetNextFrame can succeed and still give a null frame when none is waiting, so callers test
// both the result and the pointer.
struct IDirect3D11CaptureFramePool : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Recreate(IDirect3DDevice* device, int32_t pixel_format,
                                             int32_t buffers, SizeInt32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryGetNextFrame(IDirect3D11CaptureFrame** frame) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameArrived(IUnknown* handler, int64_t* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameArrived(int64_t token) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCaptureSession(IGraphicsCaptureItem* item,
                                                         IGraphicsCaptureSession** session) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DispatcherQueue(IInspectable** queue) = 0;
};

// A free-threaded pool needs no dispatcher queue on the thread that creates it.
struct IDirect3D11CaptureFramePoolStatics2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFreeThreaded(IDirect3DDevice* device,
                                                       int32_t pixel_format, int32_t buffers,
                                                       SizeInt32 size,
                                                       IDirect3D11CaptureFramePool** pool) = 0;
};

// Ends an object's work at once, whereas Release does so only when the last reference goes.
struct IClosable : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};

// Exported by d3d11.dll: wraps a DXGI device for the Windows Runtime.
using CreateDeviceFromDxgi = HRESULT(WINAPI*)(IDXGIDevice* dxgi_device, IInspectable** device);

}  // namespace sorvan::video::wgc

// The macro specialises a global template, so these lines stand outside the namespace and spell
// out the full type names.
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3DDevice, 0xa37624ab, 0x8d5f, 0x4650, 0x9d, 0x3e, 0x9e,
                0xae, 0x3d, 0x9b, 0xc6, 0x70)
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3DSurface, 0x0bf4a146, 0x13c1, 0x4694, 0xbe, 0xe3, 0x7a,
                0xbf, 0x15, 0xea, 0xf5, 0x86)
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3DDxgiInterfaceAccess, 0xa9b3d012, 0x3df2, 0x4ee3, 0xb8,
                0xd1, 0x86, 0x95, 0xf4, 0x57, 0xd3, 0xc1)
__CRT_UUID_DECL(sorvan::video::wgc::IGraphicsCaptureItem, 0x79c3f95b, 0x31f7, 0x4ec2, 0xa4, 0x64,
                0x63, 0x2e, 0xf5, 0xd3, 0x07, 0x60)
__CRT_UUID_DECL(sorvan::video::wgc::IGraphicsCaptureItemInterop, 0x3628e81b, 0x3cac, 0x4c60, 0xb7,
                0xf4, 0x23, 0xce, 0x0e, 0x0c, 0x33, 0x56)
__CRT_UUID_DECL(sorvan::video::wgc::IGraphicsCaptureSession, 0x814e42a9, 0xf70f, 0x4ad7, 0x93, 0x9b,
                0xfd, 0xdc, 0xc6, 0xeb, 0x88, 0x0d)
__CRT_UUID_DECL(sorvan::video::wgc::IGraphicsCaptureSession2, 0x2c39ae40, 0x7d2e, 0x5044, 0x80,
                0x4e, 0x8b, 0x67, 0x99, 0xd4, 0xcf, 0x9e)
__CRT_UUID_DECL(sorvan::video::wgc::IGraphicsCaptureSession3, 0xf2cdd966, 0x22ae, 0x5ea1, 0x95,
                0x96, 0x3a, 0x28, 0x93, 0x44, 0xc3, 0xbe)
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3D11CaptureFrame, 0xfa50c623, 0x38da, 0x4b32, 0xac, 0xf3,
                0xfa, 0x97, 0x34, 0xad, 0x80, 0x0e)
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3D11CaptureFramePool, 0x24eb6d22, 0x1975, 0x422e, 0x82,
                0xe7, 0x78, 0x0d, 0xbd, 0x8d, 0xdf, 0x24)
__CRT_UUID_DECL(sorvan::video::wgc::IDirect3D11CaptureFramePoolStatics2, 0x589b103f, 0x6bbc, 0x5df5,
                0xa9, 0x91, 0x02, 0xe2, 0x8b, 0x3b, 0x66, 0xd5)
__CRT_UUID_DECL(sorvan::video::wgc::IClosable, 0x30d5a829, 0x7fa4, 0x4026, 0x83, 0xbb, 0xd7, 0x5b,
                0xae, 0x4e, 0xa9, 0x9e)
