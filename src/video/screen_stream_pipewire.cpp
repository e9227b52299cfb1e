// Formats offered: BGRx, BGRA, RGBx and RGBA in shared memory (MemFd or MemPtr), and the same in
// DMA-BUF with the linear modifier, which the CPU can map. The state shared with the pipeline
// thread is behind one small mutex; pictures go through the FrameExchange.

#include "video/screen_stream_pipewire.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/thread_setup.h"
#include "video/cursor_bitmap.h"
#include "video/cursor_overlay.h"
#include "video/pixel_rows.h"

namespace sorvan::video {
namespace {

constexpr uint64_t kLinearModifier = 0;  // DRM_FORMAT_MOD_LINEAR
// Cursor metadata of a pointer bitmap of side × side pixels. Metadata sizes are intersected
// between the two ends of a link, so the size is offered as a range.
constexpr int cursor_meta_size(int side) {
  // For side 64 the pixels take 64 * 64 * 4 = 16384 bytes, on top of the two headers.
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

base::PlatformError pipewire_failure(int code, std::string what) {
  return base::PlatformError{"PipeWire", code, std::move(what)};
}

// Gives nullopt for a format that was not offered; copy_picture then refuses pictures, because it
// needs an order.
std::optional<PixelOrder> order_of(uint32_t format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return PixelOrder::bgrx;
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder::bgra;
    case SPA_VIDEO_FORMAT_RGBx:
      return PixelOrder::rgbx;
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder::rgba;
    default:
      return std::nullopt;
  }
}

// Builds one format offer in the caller's builder. The returned pod points into the builder's
// buffer, so that buffer must live until the offer has been handed over.
const spa_pod* video_format(spa_pod_builder* b, bool dmabuf) {
  spa_pod_frame frame;
  const spa_rectangle def{1920, 1080};
  const spa_rectangle min{1, 1};
  const spa_rectangle max{16384, 16384};
  const spa_fraction rate_def{0, 1};
  const spa_fraction rate_min{0, 1};
  const spa_fraction rate_max{360, 1};
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  // An enum choice lists its default first and then the alternatives, which is why BGRx appears
  // twice among the five values. A frame rate of 0/1 stands for a variable rate, so a source that
  // only sends on change can match.
  spa_pod_builder_add(
      b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max),
      0);
  // Only the DMA-BUF offer carries a modifier, and on_param_changed relies on that to tell the two
  // apart. The mandatory flag keeps a peer that ignores modifiers from matching this offer,
  // leaving it the shared-memory one.
  if (dmabuf) {
    spa_pod_frame choice;
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier,
                         SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
    // Default first, then the single alternative, so the linear modifier is written twice.
    spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_long(b, static_cast<int64_t>(kLinearModifier));
    spa_pod_builder_long(b, static_cast<int64_t>(kLinearModifier));
    spa_pod_builder_pop(b, &choice);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

// The pointer bitmap of a cursor metadata block of `meta_size` bytes, if it holds a valid one.
std::optional<CursorImage> read_cursor_bitmap(const spa_meta_cursor* mc, size_t meta_size) {
  // The order of the tests matters: the offset is known to be within meta_size before it is
  // subtracted, so the unsigned difference cannot wrap. The bitmap header is read only after all
  // three pass.
  if (mc->bitmap_offset < sizeof(spa_meta_cursor) || mc->bitmap_offset > meta_size ||
      meta_size - mc->bitmap_offset < sizeof(spa_meta_bitmap))
    return std::nullopt;
  const auto* bm = SPA_PTROFF(mc, mc->bitmap_offset, const spa_meta_bitmap);
  CursorBitmapHeader header;
  header.bitmap_offset = mc->bitmap_offset;
  header.header_size = sizeof(spa_meta_bitmap);
  header.order = order_of(bm->format);
  header.width = bm->size.width;
  header.height = bm->size.height;
  header.stride = bm->stride;
  header.pixels_offset = bm->offset;
  header.hot_x = mc->hotspot.x;
  header.hot_y = mc->hotspot.y;
  return cursor_from_bitmap(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(mc), meta_size), header);
}

// A DMA-BUF mapped for reading, synchronised with the device for as long as it lives.
class MappedDmaBuf {
 public:
  // A failed mmap leaves data_ null, which callers must check through data(); the destructor then
  // has nothing to undo.
  MappedDmaBuf(int fd, size_t length) : fd_(fd), length_(length) {
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    data_ = static_cast<const uint8_t*>(p);
    // The start and end calls bracket the CPU's reads so that caches agree with what the device
    // wrote. The end call belongs before munmap, while the mapping still exists.
    dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    (void)ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
  }
  ~MappedDmaBuf() {
    if (!data_) return;
    dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
    (void)ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    munmap(const_cast<uint8_t*>(data_), length_);
  }
  // A copy would end the sync and unmap the same range a second time.
  MappedDmaBuf(const MappedDmaBuf&) = delete;
  MappedDmaBuf& operator=(const MappedDmaBuf&) = delete;
  const uint8_t* data() const { return data_; }

 private:
  int fd_;
  size_t length_;
  const uint8_t* data_ = nullptr;
};

}  // namespace

// Owns the PipeWire objects and receives their callbacks, which arrive on the loop thread with
// this object as user data. Its address must therefore stay fixed while listeners are attached.
// The exchange is borrowed and must outlive it.
struct PipeWireStream::Impl {
  FrameExchange* exchange = nullptr;
  uint32_t node_id = 0;
  bool cursor_as_metadata = false;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook registry_listener{};
  spa_hook stream_listener{};

  // Written on PipeWire's thread, read by the pipeline thread.
  mutable std::mutex mutex;
  // Holds the first fault only; set_fault ignores later ones, which are often consequences of the
  // first.
  std::optional<std::string> fault;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string buffer_kind;
  // Sequence number of the latest ping. An answer to an earlier one does not match and is ignored.
  int ping_seq = -1;
  bool ping_answered = false;

  // PipeWire's thread only.
  std::optional<PixelOrder> order;
  bool dmabuf = false;
  // Set once streaming has been reached, so that being unconnected before that is not reported as
  // a lost stream.
  bool streamed = false;
  CursorImage cursor;
  bool cursor_visible = false;
  int64_t cursor_x = 0;
  int64_t cursor_y = 0;
  FrameSlot clean;  // the last picture without the pointer, when the pointer comes apart
  // Held by PipeWire's loop thread from its start to its stop, as every thread running our code;
  // taken and given back there through two loop events.
  std::optional<base::ThreadSetup> thread_setup;
  spa_source* take_setup = nullptr;
  spa_source* release_setup = nullptr;
  // Serves as the condition the destructor waits for, and also stops a late take event from
  // setting the thread up again. Accessed under the loop lock.
  bool setup_released = false;
  bool started = false;

  // Tears down in dependency order and copes with an Impl that open() left half built, since each
  // member is checked before use. Without a started loop thread nobody would answer the release
  // event, so the wait is skipped then.
  ~Impl() {
    if (started) {
      // The loop thread dispatches callbacks with this lock held, and pw_thread_loop_wait gives it
      // up while sleeping. Holding it from before the event is signalled until the wait means the
      // wake-up cannot be missed; the while loop covers wake-ups for other reasons.
      pw_thread_loop_lock(loop);
      pw_loop_signal_event(pw_thread_loop_get_loop(loop), release_setup);
      while (!setup_released) pw_thread_loop_wait(loop);
      pw_thread_loop_unlock(loop);
    }
    // Stopping joins the loop thread, so it must happen without the loop lock. Afterwards no
    // callback can run, and the rest is destroyed without locking.
    if (loop) pw_thread_loop_stop(loop);
    // The stream and registry go before the core they were made from, the core before its context,
    // and the event sources before the loop that holds them.
    if (stream) {
      spa_hook_remove(&stream_listener);
      pw_stream_destroy(stream);
    }
    if (registry) {
      spa_hook_remove(&registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    if (context) pw_context_destroy(context);
    if (take_setup) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), take_setup);
    if (release_setup) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), release_setup);
    if (loop) pw_thread_loop_destroy(loop);
  }

  static void on_take_setup(void* user, uint64_t) {
    auto* self = static_cast<Impl*>(user);
    if (!self->setup_released) self->thread_setup.emplace();
  }
  static void on_release_setup(void* user, uint64_t) {
    auto* self = static_cast<Impl*>(user);
    // Reset here rather than in the destructor, so that the setup ends on the thread where it was
    // made.
    self->thread_setup.reset();
    self->setup_released = true;
    pw_thread_loop_signal(self->loop, false);
  }

  // Records why the stream is unusable and then interrupts the exchange. The interrupt comes after
  // the mutex is released and the text is stored, so a thread it wakes can call fault() at once
  // and find the reason.
  void set_fault(std::string why) {
    {
      std::lock_guard lock(mutex);
      if (fault) return;
      fault = std::move(why);
    }
    exchange->interrupt();
  }

  static void on_core_error(void* data, uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    // Errors about other objects are not treated as the end of the stream.
    if (id != PW_ID_CORE && id != self->node_id) return;
    // PipeWire passes a negative errno, so -32 is turned into 32 before strerror gives "Broken
    // pipe". A positive value is taken as it is.
    self->set_fault(fmt::format("PipeWire: {} ({})", message ? message : "error",
                                std::strerror(res < 0 ? -res : res)));
  }

  static void on_core_done(void* data, uint32_t id, int seq) {
    auto* self = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    std::lock_guard lock(self->mutex);
    if (seq == self->ping_seq) self->ping_answered = true;
  }

  static void on_global_remove(void* data, uint32_t id) {
    auto* self = static_cast<Impl*>(data);
    if (id == self->node_id) self->set_fault("the screen-cast node vanished");
  }

  // Turns state changes into faults. A pause counts only when it follows streaming, because a
  // stream also passes through the paused state on its way up.
  static void on_state(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_STREAMING) self->streamed = true;
    if (state == PW_STREAM_STATE_ERROR) {
      self->set_fault(fmt::format("the stream failed: {}", error ? error : "unknown"));
    } else if (state == PW_STREAM_STATE_PAUSED && old == PW_STREAM_STATE_STREAMING) {
      // What an output or compositor that went away looks like: a pause, no error.
      self->set_fault("the stream paused: its output or the compositor went away");
    } else if (state == PW_STREAM_STATE_UNCONNECTED && self->streamed) {
      self->set_fault("the stream was disconnected");
    }
  }

  // Handles the negotiated format and answers with the buffers and metadata wanted for it. A null
  // param means the format was cleared; the previous size and order then stay until a new format
  // arrives.
  static void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    uint32_t media_type = 0;
    uint32_t media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    self->order = order_of(info.format);
    self->dmabuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
    {
      // Only the size needs the mutex, because width() and height() read it from another thread;
      // order and dmabuf stay on this one.
      std::lock_guard lock(self->mutex);
      self->width = info.size.width;
      self->height = info.size.height;
    }
    // One bit per memory type the stream can accept. DMA-BUF is added only when the format came
    // with a modifier.
    uint32_t types = (1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr);
    if (self->dmabuf) types |= 1u << SPA_DATA_DmaBuf;
    uint8_t buffer[1024];
    // The pods in params point into this stack buffer, so it has to stay in scope until
    // pw_stream_update_params has taken them.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    uint32_t n = 0;
    // Asks for 8 buffers and accepts 2 to 16. Each has a single data block, which is why
    // copy_picture looks at datas[0] alone.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(static_cast<int>(types))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    if (self->cursor_as_metadata) {
      // Room for a 64-pixel pointer is preferred, with anything from 1 to 1024 pixels a side
      // accepted.
      params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
          SPA_POD_CHOICE_RANGE_Int(cursor_meta_size(64), cursor_meta_size(1),
                                   cursor_meta_size(1024))));
    }
    pw_stream_update_params(self->stream, params, n);
  }

  // The pointer's state from a buffer's metadata; true when it changed.
  bool read_cursor(spa_buffer* buf) {
    spa_meta* meta = spa_buffer_find_meta(buf, SPA_META_Cursor);
    if (!meta || meta->size < sizeof(spa_meta_cursor)) return false;
    const auto* mc = static_cast<const spa_meta_cursor*>(meta->data);
    // Id 0 means there is no pointer to show. That is a change only if one was visible before, so
    // repeated hidden states cause no new picture.
    if (mc->id == 0) {
      const bool changed = cursor_visible;
      cursor_visible = false;
      return changed;
    }
    bool changed = !cursor_visible || cursor_x != mc->position.x || cursor_y != mc->position.y;
    cursor_visible = true;
    cursor_x = mc->position.x;
    cursor_y = mc->position.y;
    // Offset 0 means that no new bitmap was sent and the earlier one still applies. A bitmap that
    // fails its checks also leaves the earlier one in use, while the new position is kept.
    if (mc->bitmap_offset != 0) {
      if (auto image = read_cursor_bitmap(mc, meta->size)) {
        cursor = std::move(*image);
        changed = true;
      }
    }
    return changed;
  }

  // Builds the outgoing picture from the clean copy each time, so the pointer's old position never
  // has to be repaired. A hidden pointer still leads to a publish, which is what removes it from
  // view.
  void publish_with_cursor() {
    FrameSlot& back = exchange->back();
    uint8_t* dst = back.reshape(clean.width, clean.height);
    // The size comes from the clean slot, so this relies on reshape giving both slots the same
    // layout for equal width and height.
    std::memcpy(dst, clean.pixels.data(), clean.pixels.size());
    if (cursor_visible && !cursor.argb.empty()) {
      // Whatever draw_cursor stores here is dropped, because the next picture starts again from
      // the clean one.
      CursorUnder under;
      draw_cursor(BgraCanvas{dst, back.width, back.height, back.stride}, cursor, cursor_x, cursor_y,
                  under);
    }
    exchange->publish();
  }

  // Copies the buffer's picture into `target`; false when it holds none that can be read.
  bool copy_picture(spa_buffer* buf, FrameSlot& target) {
    // Every refusal below happens before target is reshaped, so a false result leaves the slot's
    // earlier picture intact. No order is known until a format has been negotiated.
    if (buf->n_datas < 1 || !order) return false;
    const spa_data& d = buf->datas[0];
    // An empty chunk carries no picture, though its buffer can still bring pointer metadata, which
    // on_process reads separately.
    if (!d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
    if (const auto* h = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        h && (h->flags & SPA_META_HEADER_FLAG_CORRUPTED)) {
      return false;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    {
      // The size is copied out so that the mutex is not held during the pixel copy.
      std::lock_guard lock(mutex);
      w = width;
      h = height;
    }
    if (w == 0 || h == 0) return false;
    // Without a positive stride the rows are taken as tightly packed: a width of 1920 gives 7680
    // bytes.
    const size_t stride =
        d.chunk->stride > 0 ? static_cast<size_t>(d.chunk->stride) : size_t{w} * 4;
    // The bounds check counts the last row by its pixels only, since padding after it may be
    // absent. A packed 1920 by 1080 picture at offset 0 needs 7680 * 1079 + 7680 = 8294400 bytes
    // within maxsize.
    const size_t offset = d.chunk->offset;
    // The picture must lie inside the buffer, whatever the chunk says.
    if (stride < size_t{w} * 4 || offset + stride * (h - 1) + size_t{w} * 4 > d.maxsize)
      return false;
    const char* kind = "MemPtr";
    // Declared outside the branch so that the mapping and its sync last until the rows have been
    // copied.
    std::optional<MappedDmaBuf> mapped;
    const uint8_t* base = nullptr;
    if (d.type == SPA_DATA_MemFd || d.type == SPA_DATA_MemPtr) {
      kind = d.type == SPA_DATA_MemFd ? "MemFd" : "MemPtr";
      base = static_cast<const uint8_t*>(d.data);
    } else if (d.type == SPA_DATA_DmaBuf) {
      kind = "DmaBuf";
      // The mapping starts at the beginning of the descriptor, because mmap accepts only
      // page-aligned offsets. The length therefore includes mapoffset, and the same amount is
      // added to the pointer afterwards.
      mapped.emplace(static_cast<int>(d.fd), d.maxsize + d.mapoffset);
      if (mapped->data()) base = mapped->data() + d.mapoffset;
    }
    if (!base) return false;
    // The slot's stride is known only once it is reshaped.
    uint8_t* dst = target.reshape(w, h);
    copy_to_bgra(base + offset, stride, w, h, *order, dst, target.stride);
    std::lock_guard lock(mutex);
    if (buffer_kind != kind) buffer_kind = kind;
    return true;
  }

  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only the newest buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    // Drains the queue: with three buffers waiting, the first two are returned unread and the
    // third is kept.
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
      if (newest) pw_stream_queue_buffer(self->stream, newest);
      newest = next;
    }
    if (!newest) return;
    spa_buffer* buf = newest->buffer;
    if (self->cursor_as_metadata) {
      // Both calls are made before the test, so a buffer with only pointer data still updates the
      // pointer, and a new picture is stored even if the pointer stood still.
      const bool cursor_changed = self->read_cursor(buf);
      const bool picture = self->copy_picture(buf, self->clean);
      // Until a first picture has arrived there is nothing to draw the pointer on, so pointer
      // changes alone publish nothing.
      if ((picture || cursor_changed) && !self->clean.pixels.empty()) self->publish_with_cursor();
    } else if (self->copy_picture(buf, self->exchange->back())) {
      self->exchange->publish();
    }
    // Returned last, because the metadata and pixels read above live in this buffer and the
    // producer may overwrite it once it is queued. It goes back whether or not a picture was
    // found.
    pw_stream_queue_buffer(self->stream, newest);
  }
};

namespace {

// Callbacks that are not set stay null through the value initialisation, and PipeWire skips those.
// The version tells it how much of the table is present.
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = &PipeWireStream::Impl::on_core_done;
  e.error = &PipeWireStream::Impl::on_core_error;
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global_remove = &PipeWireStream::Impl::on_global_remove;
  return e;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireStream::Impl::on_state;
  e.param_changed = &PipeWireStream::Impl::on_param_changed;
  e.process = &PipeWireStream::Impl::on_process;
  return e;
}();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeWireStream::~PipeWireStream() = default;

// Takes over fd on every path: it is closed here if the connection was not yet attempted, and
// otherwise belongs to PipeWire. An early return destroys impl, which releases whatever had been
// created so far. The exchange must outlive the returned stream.
base::PlatformResult<std::unique_ptr<PipeWireStream>> PipeWireStream::open(
    int fd, uint32_t node_id, bool cursor_as_metadata, FrameExchange& exchange) {
  pw_init(nullptr, nullptr);
  auto impl = std::make_unique<Impl>();
  impl->exchange = &exchange;
  impl->node_id = node_id;
  impl->cursor_as_metadata = cursor_as_metadata;
  impl->loop = pw_thread_loop_new("sorvan-pipewire", nullptr);
  if (!impl->loop) {
    close(fd);
    return std::unexpected(pipewire_failure(errno, "pw_thread_loop_new failed"));
  }
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (!impl->context) {
    close(fd);
    return std::unexpected(pipewire_failure(errno, "pw_context_new failed"));
  }
  // From here the core owns the socket.
  impl->core = pw_context_connect_fd(impl->context, fd, nullptr, 0);
  if (!impl->core) return std::unexpected(pipewire_failure(errno, "pw_context_connect_fd failed"));
  // The listeners keep the raw Impl pointer. Moving the unique_ptr into the result later does not
  // move the object, so the pointer stays good.
  pw_core_add_listener(impl->core, &impl->core_listener, &kCoreEvents, impl.get());
  impl->registry = pw_core_get_registry(impl->core, PW_VERSION_REGISTRY, 0);
  // A missing registry is tolerated; the stream then runs without notice of the node's removal
  // through on_global_remove.
  if (impl->registry)
    pw_registry_add_listener(impl->registry, &impl->registry_listener, &kRegistryEvents,
                             impl.get());

  impl->stream = pw_stream_new(impl->core, "sorvan-native",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                 "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!impl->stream) return std::unexpected(pipewire_failure(errno, "pw_stream_new failed"));
  pw_stream_add_listener(impl->stream, &impl->stream_listener, &kStreamEvents, impl.get());

  uint8_t buffer[2048];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // Offers are listed in order of preference, DMA-BUF first and shared memory as the fallback.
  // Both pods share the one buffer.
  const spa_pod* params[2] = {video_format(&b, true), video_format(&b, false)};
  // MAP_BUFFERS has PipeWire map shared memory, which gives copy_picture its data pointer. The
  // loop thread is not running yet, so these calls need no loop lock.
  const int connected = pw_stream_connect(
      impl->stream, PW_DIRECTION_INPUT, node_id,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      2);
  if (connected < 0)
    return std::unexpected(pipewire_failure(-connected, "pw_stream_connect failed"));
  pw_loop* const thread = pw_thread_loop_get_loop(impl->loop);
  impl->take_setup = pw_loop_add_event(thread, Impl::on_take_setup, impl.get());
  impl->release_setup = pw_loop_add_event(thread, Impl::on_release_setup, impl.get());
  if (!impl->take_setup || !impl->release_setup)
    return std::unexpected(pipewire_failure(errno, "pw_loop_add_event failed"));
  // Dispatched by the loop thread once it runs, before anything else of ours there.
  pw_loop_signal_event(thread, impl->take_setup);
  if (pw_thread_loop_start(impl->loop) < 0)
    return std::unexpected(pipewire_failure(errno, "pw_thread_loop_start failed"));
  // Set only after a successful start, since the destructor takes it to mean that a thread will
  // answer the release event.
  impl->started = true;
  return std::unique_ptr<PipeWireStream>(new PipeWireStream(std::move(impl)));
}

std::optional<std::string> PipeWireStream::fault() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fault;
}

// Zero until the first format has been negotiated; the same holds for height().
uint32_t PipeWireStream::width() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->width;
}

uint32_t PipeWireStream::height() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->height;
}

std::string PipeWireStream::buffer_kind() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->buffer_kind;
}

// Sends a sync to the core, whose answer arrives in on_core_done. The loop lock is held until the
// number is stored; otherwise the answer could be handled first, fail to match and be lost.
// Callbacks also take the mutex while the loop lock is held, so the order must stay loop lock
// first.
void PipeWireStream::ping() {
  pw_thread_loop_lock(impl_->loop);
  const int seq = pw_core_sync(impl_->core, PW_ID_CORE, 0);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->ping_seq = seq;
    impl_->ping_answered = false;
  }
  pw_thread_loop_unlock(impl_->loop);
}

// Reports on the latest ping only, as each ping() clears the flag. A false result may just mean
// that the answer is still on its way.
bool PipeWireStream::ping_answered() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ping_answered;
}

}  // namespace sorvan::video
