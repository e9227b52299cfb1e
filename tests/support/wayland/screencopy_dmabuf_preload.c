// Test-only LD_PRELOAD for the screen-cast portal's wlroots back-end. Without a DRM device the
// compositor offers screencopy buffers in shared memory only, and the back-end refuses to start
// a cast unless a DMA-BUF format is offered too. This repeats each shared-memory format event as a
// DMA-BUF one so the check passes; the buffers the back-end then uses stay in shared memory.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;

typedef int (*add_listener_fn)(struct wl_proxy*, void (**)(void), void*);
extern const char* wl_proxy_get_class(struct wl_proxy* proxy);

// Events of zwlr_screencopy_frame_v1, in protocol order (version 3).
struct frame_listener {
  void (*buffer)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*flags)(void*, struct wl_proxy*, uint32_t);
  void (*ready)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
  void (*failed)(void*, struct wl_proxy*);
  void (*damage)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*linux_dmabuf)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
  void (*buffer_done)(void*, struct wl_proxy*);
};

// The back-end registers one listener table for all its frames.
static const struct frame_listener* original;
static struct frame_listener wrapped;

// wl_shm names its two basic formats 0 and 1; every other wl_shm format is its DRM fourcc.
static uint32_t drm_fourcc(uint32_t shm_format) {
  if (shm_format == 0) return 0x34325241u;  // AR24
  if (shm_format == 1) return 0x34325258u;  // XR24
  return shm_format;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                      uint32_t height, uint32_t stride) {
  original->buffer(data, frame, format, width, height, stride);
  if (original->linux_dmabuf) original->linux_dmabuf(data, frame, drm_fourcc(format), width, height);
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
  static add_listener_fn next;
  // POSIX's way to turn dlsym's answer into a function pointer.
  if (!next) *(void**)&next = dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
    original = (const struct frame_listener*)implementation;
    wrapped = *original;
    wrapped.buffer = on_buffer;
    return next(proxy, (void (**)(void))&wrapped, data);
  }
  return next(proxy, implementation, data);
}
