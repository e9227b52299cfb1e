#pragma once

// PulseAudio plumbing shared by the loopback captures, for *_pulse.cpp files only.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/loopback_capture.h"
#include "base/platform_error.h"

namespace sorvan::audio::pulse {

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const;
};
struct StreamDeleter {
  void operator()(pa_stream* s) const;
};
struct OperationDeleter {
  void operator()(pa_operation* o) const;
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

// "<step>: <server's text>", with the PulseAudio error code.
base::PlatformError pulse_error(std::string_view step, int code);

// A connection to the sound server on a main loop that this object owns and that only its
// user iterates: no thread of its own, no callback runs outside run_until or dispatch_pending.
class PulseClient {
 public:
  // Connects without ever starting a server; gives up at the limits.
  static base::PlatformResult<PulseClient> connect(const char* client_name,
                                                   const OpenLimits& limits);

  pa_context* context() const { return context_.get(); }

  // Iterates the loop until `done` holds; an error when the limits end first or the connection
  // fails. `step` names what was awaited in the error.
  base::PlatformResult<void> run_until(const OpenLimits& limits, std::string_view step,
                                       const std::function<bool()>& done);
  // Dispatches whatever is pending without waiting.
  base::PlatformResult<void> dispatch_pending();
  // The connection's failure, if it has failed.
  base::PlatformResult<void> check_connected(std::string_view step) const;

 private:
  PulseClient(MainloopPtr mainloop, ContextPtr context)
      : mainloop_(std::move(mainloop)), context_(std::move(context)) {}

  MainloopPtr mainloop_;  // declared first: the context goes before its loop
  ContextPtr context_;
};

// Waits for an operation to finish; the operation's own callback records its result.
base::PlatformResult<void> wait_operation(PulseClient& client, OperationPtr operation,
                                          const OpenLimits& limits, std::string_view step);

// A record stream in the capture format, with small fragments so that each 20 ms tick finds
// fresh data. `monitor_sink_input` (when not PA_INVALID_INDEX) limits it to one sink input.
base::PlatformResult<StreamPtr> connect_record_stream(pa_context* context,
                                                      const std::string& source,
                                                      uint32_t monitor_sink_input);

// Reads everything the stream holds, converting the little-endian bytes to samples.
class StreamReader {
 public:
  base::PlatformResult<void> read_available(
      pa_stream* stream, const std::function<void(std::span<const int16_t>)>& on_samples,
      const std::function<void(size_t samples)>& on_silence);

 private:
  std::vector<uint8_t> carry_;  // an incomplete frame left from the previous chunk
  std::vector<int16_t> scratch_;
};

}  // namespace sorvan::audio::pulse
