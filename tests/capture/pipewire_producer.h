#pragma once

// A PipeWire video source for tests: one stream offering one raw format and size, filled with a
// solid colour (given in B, G, R, A order and laid out in memory as the format wants), with an
// optional pointer in its cursor metadata, driven by a timer on its own loop thread.

#include <cstdint>
#include <memory>

namespace sorvan::testing {

struct ProducerCursor {
  bool visible = false;
  int32_t x = 0;
  int32_t y = 0;
  uint8_t bgra[4] = {0, 0, 255, 255};  // the 16 × 16 pointer's colour
};

class PipeWireProducer {
 public:
  // `spa_format`: an SPA_VIDEO_FORMAT_* value. With `dmabuf` the stream offers only DMA-BUF
  // buffers with the linear modifier (memory files standing in for a device's buffers). Null
  // when PipeWire cannot be reached.
  static std::unique_ptr<PipeWireProducer> start(uint32_t spa_format, uint32_t width,
                                                 uint32_t height, bool cursor_meta,
                                                 bool dmabuf = false);
  ~PipeWireProducer();

  // The node a consumer connects to; 0 until the stream has one (waits up to 5 s).
  uint32_t node_id();
  void set_colour(uint8_t b, uint8_t g, uint8_t r, uint8_t a);
  void set_cursor(const ProducerCursor& cursor);
  // Without pictures only the metadata changes (chunks of size 0).
  void set_send_pictures(bool send);
  // Offers a new size; the consumer renegotiates.
  void resize(uint32_t width, uint32_t height);

  struct Impl;

 private:
  explicit PipeWireProducer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A socket connected to the session's PipeWire daemon ($XDG_RUNTIME_DIR/pipewire-0), or -1.
int connect_pipewire_socket();

}  // namespace sorvan::testing
