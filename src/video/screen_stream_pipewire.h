#pragma once

// A PipeWire consumer of one screen-cast node, run by PipeWire's own loop thread, publishing
// each new picture into a FrameExchange. It never waits for the pipeline thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/platform_error.h"
#include "video/frame_exchange.h"

namespace sorvan::video {

class PipeWireStream {
 public:
  // Takes `fd` (the portal's PipeWire socket) in every case. With `cursor_as_metadata` the
  // pointer comes beside the picture and is drawn in here.
  static base::PlatformResult<std::unique_ptr<PipeWireStream>> open(int fd, uint32_t node_id,
                                                                    bool cursor_as_metadata,
                                                                    FrameExchange& exchange);
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Why the stream will give no more pictures (its node vanished, it paused after streaming,
  // PipeWire went away or failed); nullopt while it runs.
  std::optional<std::string> fault() const;
  // The negotiated picture size; 0 before negotiation.
  uint32_t width() const;
  uint32_t height() const;
  // "MemFd", "MemPtr" or "DmaBuf": the kind of the last buffer, for reports.
  std::string buffer_kind() const;

  // A round trip to PipeWire, to tell a quiet socket from a dead one.
  void ping();
  bool ping_answered() const;

  struct Impl;

 private:
  explicit PipeWireStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvan::video
