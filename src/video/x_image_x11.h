#pragma once

// Reads one rectangle of a drawable into memory the converter can use as it is: a shared-memory
// segment the server writes into (MIT-SHM), or the reply of a plain GetImage.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

#include "base/platform_error.h"
#include "video/capture_backend.h"
#include "video/x_connection_x11.h"

namespace sorvan::video {

struct XImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageFree>;

class XImageReader {
 public:
  // A segment of width × height pixels attached to the server; fails when the server cannot
  // attach it (no MIT-SHM, or a client the server does not share memory with).
  static base::PlatformResult<XImageReader> create_shared(const XConnection& connection,
                                                          Visual* visual, int depth, uint32_t width,
                                                          uint32_t height);
  static base::PlatformResult<XImageReader> create_plain(const XConnection& connection,
                                                         Visual* visual, uint32_t width,
                                                         uint32_t height);

  XImageReader(XImageReader&& other) noexcept;
  XImageReader& operator=(XImageReader&& other) noexcept;
  ~XImageReader();

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  bool shared() const { return attached_; }

  // Reads the rectangle of the reader's size at (x, y) of `drawable` (call inside an error
  // trap). On failure the previous picture is left as it was.
  base::PlatformResult<void> read(Drawable drawable, int x, int y);
  // The last picture read; empty before the first read.
  BgraImage image() const;
  uint8_t* pixels() { return image_ ? reinterpret_cast<uint8_t*>(image_->data) : nullptr; }

 private:
  XImageReader(const XConnection& connection, uint32_t width, uint32_t height)
      : connection_(&connection), width_(width), height_(height) {}
  void release();

  const XConnection* connection_ = nullptr;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  // The image keeps a pointer to this record, so it must not move with the reader.
  std::unique_ptr<XShmSegmentInfo> shm_;
  bool attached_ = false;
  bool has_picture_ = false;
  XImagePtr image_;
};

}  // namespace sorvan::video
