#include "video/x_image_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <utility>

#include "video/x_error_trap_x11.h"

namespace sorvan::video {
namespace {

base::PlatformError failure(const char* what) {
  return base::PlatformError{"X11", std::nullopt, what};
}

// Only 32-bit pixels in B, G, R, X byte order go to the converter unchanged. The colour masks
// come from the visual: an image read from a pixmap carries none.
bool is_bgrx_visual(const Visual* visual) {
  return visual != nullptr && visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 &&
         visual->blue_mask == 0xff;
}
bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst;
}

}  // namespace

base::PlatformResult<XImageReader> XImageReader::create_shared(const XConnection& connection,
                                                               Visual* visual, int depth,
                                                               uint32_t width, uint32_t height) {
  Display* display = connection.get();
  if (connection.lost()) return std::unexpected(failure("X connection lost"));
  if (!is_bgrx_visual(visual)) return std::unexpected(failure("unsupported pixel format"));
  if (!XShmQueryExtension(display)) return std::unexpected(failure("MIT-SHM not offered"));
  XImageReader reader(connection, width, height);
  reader.shm_ = std::make_unique<XShmSegmentInfo>();
  XShmSegmentInfo& shm = *reader.shm_;
  shm.shmid = -1;
  reader.image_.reset(XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap,
                                      nullptr, &shm, width, height));
  if (!reader.image_) return std::unexpected(failure("XShmCreateImage failed"));
  if (!is_bgrx(*reader.image_)) return std::unexpected(failure("unsupported pixel format"));
  const size_t bytes = static_cast<size_t>(reader.image_->bytes_per_line) * height;
  shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm.shmid < 0) return std::unexpected(base::PlatformError::from_errno(errno, "shmget"));
  void* address = shmat(shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    const int err = errno;
    shmctl(shm.shmid, IPC_RMID, nullptr);
    shm.shmid = -1;
    return std::unexpected(base::PlatformError::from_errno(err, "shmat"));
  }
  shm.shmaddr = static_cast<char*>(address);
  shm.readOnly = False;
  reader.image_->data = shm.shmaddr;
  {
    XErrorTrap trap(connection);
    const bool sent = XShmAttach(display, &shm);
    const auto error = trap.sync();
    if (!sent || error) {
      return std::unexpected(error ? x_error(display, *error, "XShmAttach")
                                   : failure("XShmAttach failed"));
    }
  }
  reader.attached_ = true;
  // Marked for removal now that both sides hold it, so it cannot outlive a crash.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  shm.shmid = -1;
  return reader;
}

base::PlatformResult<XImageReader> XImageReader::create_plain(const XConnection& connection,
                                                              Visual* visual, uint32_t width,
                                                              uint32_t height) {
  if (!is_bgrx_visual(visual)) return std::unexpected(failure("unsupported pixel format"));
  return XImageReader(connection, width, height);
}

XImageReader::XImageReader(XImageReader&& other) noexcept
    : connection_(other.connection_),
      width_(other.width_),
      height_(other.height_),
      shm_(std::move(other.shm_)),
      attached_(std::exchange(other.attached_, false)),
      has_picture_(std::exchange(other.has_picture_, false)),
      image_(std::move(other.image_)) {}

XImageReader& XImageReader::operator=(XImageReader&& other) noexcept {
  if (this != &other) {
    release();
    connection_ = other.connection_;
    width_ = other.width_;
    height_ = other.height_;
    shm_ = std::move(other.shm_);
    attached_ = std::exchange(other.attached_, false);
    has_picture_ = std::exchange(other.has_picture_, false);
    image_ = std::move(other.image_);
  }
  return *this;
}

XImageReader::~XImageReader() {
  release();
}

void XImageReader::release() {
  if (attached_ && !connection_->lost()) {
    XErrorTrap trap(*connection_);
    XShmDetach(connection_->get(), shm_.get());
    trap.sync();
  }
  attached_ = false;
  if (image_ && shm_) image_->data = nullptr;  // the segment is not Xlib's to free
  image_.reset();
  if (shm_) {
    if (shm_->shmaddr != nullptr) shmdt(shm_->shmaddr);
    if (shm_->shmid >= 0) shmctl(shm_->shmid, IPC_RMID, nullptr);
    shm_.reset();
  }
  has_picture_ = false;
}

base::PlatformResult<void> XImageReader::read(Drawable drawable, int x, int y) {
  if (connection_->lost()) return std::unexpected(failure("X connection lost"));
  Display* display = connection_->get();
  if (attached_) {
    if (!XShmGetImage(display, drawable, image_.get(), x, y, AllPlanes))
      return std::unexpected(failure("XShmGetImage failed"));
    has_picture_ = true;
    return {};
  }
  XImagePtr fresh(XGetImage(display, drawable, x, y, width_, height_, AllPlanes, ZPixmap));
  if (!fresh) return std::unexpected(failure("XGetImage failed"));
  if (!is_bgrx(*fresh)) return std::unexpected(failure("unsupported pixel format"));
  image_ = std::move(fresh);
  has_picture_ = true;
  return {};
}

BgraImage XImageReader::image() const {
  if (!has_picture_ || !image_) return {};
  return BgraImage{reinterpret_cast<const uint8_t*>(image_->data),
                   width_,
                   height_,
                   static_cast<size_t>(image_->bytes_per_line),
                   {}};
}

}  // namespace sorvan::video
