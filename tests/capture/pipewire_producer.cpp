/*
 * Runs a PipeWire video source on a loop thread of its own and fills its buffers with one colour
 * and, on request, a pointer in the metadata. Starting it offers a format; once a consumer settles
 * on it, the stream asks for matching buffers, and a repeating timer then fills and queues one
 * buffer per tick. Two locks divide the state: PipeWire objects are touched on the loop thread or
 * under the loop lock, while the size, colour, cursor and picture switch sit behind a mutex.
 * Setters therefore only store values, and the next tick that gets a buffer picks them up.
 */
#include "capture/pipewire_producer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace sorvan::testing {
namespace {

constexpr uint32_t kCursorSide = 16;
// Room for the cursor header, the bitmap header and the pixels behind them, which take 16 × 16 × 4
// = 1024 bytes.
constexpr size_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;

// The colour's bytes in the format's memory order.
void lay_out(uint32_t format, const uint8_t bgra[4], uint8_t out[4]) {
  // Only the first and third bytes trade places: B, G, R, A = 10, 20, 30, 255 becomes 30, 20, 10,
  // 255 for RGBx and RGBA. Other formats get the bytes in the order given.
  const bool rgb = format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
  out[0] = rgb ? bgra[2] : bgra[0];
  out[1] = bgra[1];
  out[2] = rgb ? bgra[0] : bgra[2];
  out[3] = bgra[3];
}

}  // namespace

// Holds the PipeWire objects and the values shared with the test's thread. Callbacks receive its
// address as their data, so it must stay at one address until the loop has stopped.
struct PipeWireProducer::Impl {
  uint32_t format = 0;
  bool cursor_meta = false;
  bool dmabuf = false;
  // Never goes back to false, so a later size offer carries the modifier already chosen and skips
  // the extra round.
  bool modifier_fixed = false;  // PipeWire's thread only
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_source* timer = nullptr;
  spa_hook listener{};

  // Guards the fields below it, which the test's thread sets and the loop thread reads.
  std::mutex mutex;
  // Both stay 0 until a format is agreed, and produce() fills nothing while the width is 0.
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colour[4] = {0, 0, 0, 255};
  ProducerCursor cursor;
  bool send_pictures = true;

  // Stops the thread first, so that no callback runs during the teardown, then frees each object
  // before the one it was made from: timer and stream, core, context, loop. The null checks let it
  // clean up after a start() that gave up halfway.
  ~Impl() {
    if (loop) pw_thread_loop_stop(loop);
    if (timer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop), timer);
    if (stream) pw_stream_destroy(stream);
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  // Describes one fixed format, size and rate, leaving at most the modifier to be negotiated. The
  // result points into the builder's buffer, so that buffer must live until the pod has been
  // handed to PipeWire.
  const spa_pod* format_param(spa_pod_builder* b, uint32_t w, uint32_t h) const {
    const spa_rectangle size{w, h};
    const spa_fraction rate{30, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size,
                        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    if (dmabuf && modifier_fixed) {
      spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
      spa_pod_builder_long(b, 0);
    } else if (dmabuf) {
      // In a SPA enum choice the first value is the default and the alternatives follow, which is
      // why the single modifier is written twice. DONT_FIXATE keeps the choice open, so it comes
      // back to on_param_changed() to be settled there.
      spa_pod_frame choice;
      spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier,
                           SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
      spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
      spa_pod_builder_long(b, 0);  // linear
      spa_pod_builder_long(b, 0);
      spa_pod_builder_pop(b, &choice);
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
  }

  // Runs on the loop thread when a format is agreed or cleared; a null param means cleared and is
  // ignored. With DMA-BUF it can run twice: first with the modifier open, then with it fixed, and
  // only the second pass records the size and asks for buffers.
  static void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    // A modifier left open for us is fixed by offering the format again with it chosen.
    const spa_pod_prop* modifier = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier);
    if (modifier && (modifier->flags & SPA_POD_PROP_FLAG_DONT_FIXATE)) {
      self->modifier_fixed = true;
      uint8_t fixed[1024];
      spa_pod_builder fb = SPA_POD_BUILDER_INIT(fixed, sizeof fixed);
      const spa_pod* formats[1] = {self->format_param(&fb, info.size.width, info.size.height)};
      pw_stream_update_params(self->stream, formats, 1);
      // No buffers are requested yet, because the renewed offer leads to another call that carries
      // the fixed modifier.
      return;
    }
    {
      std::lock_guard lock(self->mutex);
      self->width = info.size.width;
      self->height = info.size.height;
    }
    // Four bytes per pixel and no padding: 320 × 240 gives a stride of 1280 and a buffer of 307200
    // bytes. produce() works with the same layout.
    const int stride = static_cast<int>(info.size.width * 4);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    uint32_t n = 0;
    // Asks for 4 buffers but accepts 2 to 8, each with a single block. The data type is a bit
    // mask: DMA-BUF alone, or either kind of plain memory.
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int>(info.size.height)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(self->dmabuf ? (1 << SPA_DATA_DmaBuf)
                                              : ((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr)))));
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    if (self->cursor_meta) {
      // Asks for the full size with bitmap and pixels, because fill_cursor() writes all of it.
      params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
          SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
          SPA_POD_Int(static_cast<int>(kCursorMetaSize))));
    }
    pw_stream_update_params(self->stream, params, n);
  }

  // Writes cursor header, bitmap header and pixels one behind the other. Each offset counts from
  // the start of its own structure: the bitmap's from the cursor header, the pixels' from the
  // bitmap header.
  void fill_cursor(spa_buffer* buf, const ProducerCursor& c) {
    auto* mc = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buf, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // Null when the buffer carries no cursor metadata of at least the header's size; the picture
    // then goes out without a pointer.
    if (!mc) return;
    if (!c.visible) {
      // Id 0 tells the consumer that there is no pointer, so position and bitmap need not be
      // written.
      mc->id = 0;
      return;
    }
    mc->id = 1;
    mc->position.x = c.x;
    mc->position.y = c.y;
    mc->hotspot.x = 0;
    mc->hotspot.y = 0;
    mc->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bm = SPA_PTROFF(mc, mc->bitmap_offset, spa_meta_bitmap);
    bm->format = SPA_VIDEO_FORMAT_BGRA;
    bm->size.width = kCursorSide;
    bm->size.height = kCursorSide;
    bm->stride = kCursorSide * 4;
    bm->offset = sizeof(spa_meta_bitmap);
    auto* pixels = SPA_PTROFF(bm, bm->offset, uint8_t);
    for (uint32_t i = 0; i < kCursorSide * kCursorSide; ++i) std::memcpy(pixels + i * 4, c.bgra, 4);
  }

  // One timer tick on the loop thread. When no buffer is free, the tick is skipped.
  void produce() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    spa_data& d = buf->datas[0];
    uint32_t w, h;
    uint8_t bytes[4];
    ProducerCursor c;
    bool pictures;
    {
      // Copies everything needed in one go, so a picture never mixes two settings and the setters
      // don't wait while the pixels are filled.
      std::lock_guard lock(mutex);
      w = width;
      h = height;
      lay_out(format, colour, bytes);
      c = cursor;
      pictures = send_pictures;
    }
    const uint32_t stride = w * 4;
    // Covers a buffer without a mapping, one too small for the current size, and a size not yet
    // agreed. The buffer is queued all the same, since one that is dequeued and not returned would
    // be lost to the pool.
    if (!d.data || d.maxsize < stride * h || w == 0) {
      pw_stream_queue_buffer(stream, b);
      return;
    }
    if (pictures) {
      auto* p = static_cast<uint8_t*>(d.data);
      for (size_t i = 0; i < size_t{w} * h; ++i) std::memcpy(p + i * 4, bytes, 4);
    }
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<int32_t>(stride);
    // Size 0 marks a buffer without a new picture; its metadata still counts, which is how the
    // pointer moves on its own.
    d.chunk->size = pictures ? stride * h : 0;
    if (cursor_meta) fill_cursor(buf, c);
    pw_stream_queue_buffer(stream, b);
  }

  static void on_timer(void* data, uint64_t) { static_cast<Impl*>(data)->produce(); }

  // DMA-BUF buffers of our own: a memory file each, mapped here for filling.
  static void on_add_buffer(void* data, pw_buffer* b) {
    // Plain memory buffers are allocated by PipeWire, so there is nothing to do for them.
    auto* self = static_cast<Impl*>(data);
    if (!self->dmabuf) return;
    spa_data& d = b->buffer->datas[0];
    uint32_t size = 0;
    {
      std::lock_guard lock(self->mutex);
      // The size was stored by on_param_changed() before it asked for buffers; 256 × 128 gives
      // 131072 bytes.
      size = self->width * self->height * 4;
    }
    const int fd = memfd_create("sorvan-test-dmabuf", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) return;
    // The mapping is shared so that what produce() writes here can be read by the consumer through
    // the descriptor.
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    d.type = SPA_DATA_DmaBuf;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = fd;
    d.mapoffset = 0;
    d.maxsize = size;
    // A failed mapping is stored as null, which makes produce() skip the filling and
    // on_remove_buffer() skip the unmapping.
    d.data = map == MAP_FAILED ? nullptr : map;
  }

  // Undoes on_add_buffer(): unmaps, closes, and resets both fields so that nothing stale stays
  // behind in the buffer.
  static void on_remove_buffer(void* data, pw_buffer* b) {
    auto* self = static_cast<Impl*>(data);
    if (!self->dmabuf) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data) munmap(d.data, d.maxsize);
    if (d.fd >= 0) close(static_cast<int>(d.fd));
    d.data = nullptr;
    d.fd = -1;
  }
};

PipeWireProducer::PipeWireProducer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Impl.
PipeWireProducer::~PipeWireProducer() = default;

// Builds loop, context, core, stream and timer in that order. An early return drops the Impl,
// whose destructor releases whatever exists by then.
std::unique_ptr<PipeWireProducer> PipeWireProducer::start(uint32_t spa_format, uint32_t width,
                                                          uint32_t height, bool cursor_meta,
                                                          bool dmabuf) {
  pw_init(nullptr, nullptr);
  auto impl = std::make_unique<Impl>();
  impl->format = spa_format;
  impl->cursor_meta = cursor_meta;
  impl->dmabuf = dmabuf;
  impl->loop = pw_thread_loop_new("test-producer", nullptr);
  if (!impl->loop) return nullptr;
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (!impl->context) return nullptr;
  if (pw_thread_loop_start(impl->loop) < 0) return nullptr;
  // The loop thread is running from here on, so the rest of the setup holds its lock; callbacks
  // wait until the stream and the timer are both in place.
  pw_thread_loop_lock(impl->loop);
  impl->core = pw_context_connect(impl->context, nullptr, 0);
  if (!impl->core) {
    // The lock has to go before the return, since the destructor stops the loop and that waits for
    // a thread which needs the lock.
    pw_thread_loop_unlock(impl->loop);
    return nullptr;
  }
  // Static because the listener keeps a pointer to this table for as long as the stream lives.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = &Impl::on_param_changed;
    e.add_buffer = &Impl::on_add_buffer;
    e.remove_buffer = &Impl::on_remove_buffer;
    return e;
  }();
  impl->stream = pw_stream_new(impl->core, "sorvan-test-source",
                               pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
  pw_stream_add_listener(impl->stream, &impl->listener, &events, impl.get());
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {impl->format_param(&b, width, height)};
  // DRIVER lets this stream set the pace of the graph, and MAP_BUFFERS gives produce() a pointer
  // to write through. ALLOC_BUFFERS is added for DMA-BUF only and leaves the memory to
  // on_add_buffer().
  pw_stream_connect(
      impl->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                   (dmabuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : PW_STREAM_FLAG_NONE)),
      params, 1);
  impl->timer = pw_loop_add_timer(pw_thread_loop_get_loop(impl->loop), &Impl::on_timer, impl.get());
  // 10,000,000 ns are 10 ms, used both for the first tick and for the repeat, counted from now
  // rather than as an absolute time.
  timespec interval{0, 10000000};
  pw_loop_update_timer(pw_thread_loop_get_loop(impl->loop), impl->timer, &interval, &interval,
                       false);
  pw_thread_loop_unlock(impl->loop);
  return std::unique_ptr<PipeWireProducer>(new PipeWireProducer(std::move(impl)));
}

uint32_t PipeWireProducer::node_id() {
  // 500 tries with 10 ms between them make about 5 s. The loop lock is released before each sleep,
  // because the loop thread needs it to process the reply that brings the id.
  for (int i = 0; i < 500; ++i) {
    pw_thread_loop_lock(impl_->loop);
    const uint32_t id = pw_stream_get_node_id(impl_->stream);
    pw_thread_loop_unlock(impl_->loop);
    if (id != SPA_ID_INVALID) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

void PipeWireProducer::set_colour(uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  std::lock_guard lock(impl_->mutex);
  impl_->colour[0] = b;
  impl_->colour[1] = g;
  impl_->colour[2] = r;
  impl_->colour[3] = a;
}

void PipeWireProducer::set_cursor(const ProducerCursor& cursor) {
  std::lock_guard lock(impl_->mutex);
  impl_->cursor = cursor;
}

void PipeWireProducer::set_send_pictures(bool send) {
  std::lock_guard lock(impl_->mutex);
  impl_->send_pictures = send;
}

// Only renews the offer. The stored size changes in on_param_changed() once the consumer agrees,
// so pictures of the old size can still come after this returns.
void PipeWireProducer::resize(uint32_t width, uint32_t height) {
  pw_thread_loop_lock(impl_->loop);
  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_pod* params[1] = {impl_->format_param(&b, width, height)};
  pw_stream_update_params(impl_->stream, params, 1);
  pw_thread_loop_unlock(impl_->loop);
}

// The caller owns the returned descriptor.
int connect_pipewire_socket() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return -1;
  const std::string path = std::string(runtime) + "/pipewire-0";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path is copied with its terminating zero, so a path exactly as long as sun_path is already
  // too long.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace sorvan::testing
