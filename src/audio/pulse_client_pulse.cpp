#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "audio/pulse_client_pulse.h"

namespace sorvan::audio::pulse {
namespace {

constexpr size_t kFrameBytes = kCaptureChannels * kCaptureBitsPerSample / 8;
// 10 ms fragments: small enough for 20 ms ticks, large enough not to wake the server needlessly.
constexpr uint32_t kFragmentBytes = kCaptureSampleRate / 100 * kFrameBytes;
// Upper bound of one blocking poll, so that cancellation is seen promptly.
constexpr std::chrono::milliseconds kPollSlice{50};

bool context_dead(pa_context_state_t state) {
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

}  // namespace

void ContextDeleter::operator()(pa_context* c) const {
  pa_context_set_state_callback(c, nullptr, nullptr);
  pa_context_set_subscribe_callback(c, nullptr, nullptr);
  pa_context_disconnect(c);
  pa_context_unref(c);
}

void StreamDeleter::operator()(pa_stream* s) const {
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_set_read_callback(s, nullptr, nullptr);
  if (pa_stream_get_state(s) == PA_STREAM_READY || pa_stream_get_state(s) == PA_STREAM_CREATING) {
    pa_stream_disconnect(s);
  }
  pa_stream_unref(s);
}

void OperationDeleter::operator()(pa_operation* o) const {
  // A cancelled operation never calls back, so its callback's data may be gone by now.
  if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
  pa_operation_unref(o);
}

base::PlatformError pulse_error(std::string_view step, int code) {
  return base::PlatformError{"pulse", code, fmt::format("{}: {}", step, pa_strerror(code))};
}

base::PlatformResult<PulseClient> PulseClient::connect(const char* client_name,
                                                       const OpenLimits& limits) {
  MainloopPtr mainloop(pa_mainloop_new());
  if (!mainloop) return std::unexpected(pulse_error("pa_mainloop_new", PA_ERR_INTERNAL));
  ContextPtr context(pa_context_new(pa_mainloop_get_api(mainloop.get()), client_name));
  if (!context) return std::unexpected(pulse_error("pa_context_new", PA_ERR_INTERNAL));
  if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(pulse_error("pa_context_connect", pa_context_errno(context.get())));
  }
  PulseClient client(std::move(mainloop), std::move(context));
  pa_context* c = client.context();
  auto ready = client.run_until(limits, "pa_context_connect",
                                [c] { return pa_context_get_state(c) == PA_CONTEXT_READY; });
  if (!ready) return std::unexpected(ready.error());
  return client;
}

base::PlatformResult<void> PulseClient::check_connected(std::string_view step) const {
  const pa_context_state_t state = pa_context_get_state(context_.get());
  if (!context_dead(state)) return {};
  const int code = pa_context_errno(context_.get());
  return std::unexpected(pulse_error(step, code != PA_OK ? code : PA_ERR_CONNECTIONTERMINATED));
}

base::PlatformResult<void> PulseClient::run_until(const OpenLimits& limits, std::string_view step,
                                                  const std::function<bool()>& done) {
  while (!done()) {
    if (auto alive = check_connected(step); !alive) return alive;
    if (limits.cancel && limits.cancel->load(std::memory_order_relaxed)) {
      return std::unexpected(
          base::PlatformError{"pulse", PA_ERR_KILLED, fmt::format("{}: cancelled", step)});
    }
    const auto now = base::monotonic_now();
    if (now >= limits.deadline) {
      return std::unexpected(
          base::PlatformError{"pulse", PA_ERR_TIMEOUT,
                              fmt::format("{}: no answer from the sound server in time", step)});
    }
    const auto slice = std::min<std::chrono::nanoseconds>(limits.deadline - now, kPollSlice);
    const auto timeout_us = std::chrono::duration_cast<std::chrono::microseconds>(slice).count();
    if (pa_mainloop_prepare(mainloop_.get(), static_cast<int>(std::max<int64_t>(timeout_us, 1))) <
            0 ||
        pa_mainloop_poll(mainloop_.get()) < 0 || pa_mainloop_dispatch(mainloop_.get()) < 0) {
      return std::unexpected(pulse_error(step, PA_ERR_INTERNAL));
    }
  }
  return {};
}

base::PlatformResult<void> PulseClient::dispatch_pending() {
  // Bounded so that a flood of events cannot hold a tick.
  for (int round = 0; round < 256; ++round) {
    const int dispatched = pa_mainloop_iterate(mainloop_.get(), 0, nullptr);
    if (dispatched < 0) return std::unexpected(pulse_error("pa_mainloop_iterate", PA_ERR_INTERNAL));
    if (dispatched == 0) break;
  }
  return check_connected("pa_context");
}

base::PlatformResult<void> wait_operation(PulseClient& client, OperationPtr operation,
                                          const OpenLimits& limits, std::string_view step) {
  if (!operation) return std::unexpected(pulse_error(step, pa_context_errno(client.context())));
  pa_operation* op = operation.get();
  return client.run_until(limits, step,
                          [op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
}

base::PlatformResult<StreamPtr> connect_record_stream(pa_context* context,
                                                      const std::string& source,
                                                      uint32_t monitor_sink_input) {
  const pa_sample_spec format{PA_SAMPLE_S16LE, kCaptureSampleRate,
                              static_cast<uint8_t>(kCaptureChannels)};
  StreamPtr stream(pa_stream_new(context, "loopback", &format, nullptr));
  if (!stream) return std::unexpected(pulse_error("pa_stream_new", pa_context_errno(context)));
  if (monitor_sink_input != PA_INVALID_INDEX &&
      pa_stream_set_monitor_stream(stream.get(), monitor_sink_input) < 0) {
    return std::unexpected(pulse_error("pa_stream_set_monitor_stream", pa_context_errno(context)));
  }
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = kFragmentBytes;
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream.get(), source.c_str(), &attr, flags) < 0) {
    return std::unexpected(pulse_error("pa_stream_connect_record", pa_context_errno(context)));
  }
  return stream;
}

base::PlatformResult<void> StreamReader::read_available(
    pa_stream* stream, const std::function<void(std::span<const int16_t>)>& on_samples,
    const std::function<void(size_t samples)>& on_silence) {
  for (;;) {
    const size_t readable = pa_stream_readable_size(stream);
    if (readable == static_cast<size_t>(-1)) {
      return std::unexpected(
          pulse_error("pa_stream_readable_size", pa_context_errno(pa_stream_get_context(stream))));
    }
    if (readable == 0) return {};
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      return std::unexpected(
          pulse_error("pa_stream_peek", pa_context_errno(pa_stream_get_context(stream))));
    }
    if (bytes == 0) return {};
    if (data == nullptr) {
      // A hole in the stream: silence of the same length.
      on_silence(bytes / kFrameBytes * kCaptureChannels);
    } else {
      const auto* in = static_cast<const uint8_t*>(data);
      carry_.insert(carry_.end(), in, in + bytes);
      const size_t whole = carry_.size() / kFrameBytes * kFrameBytes;
      scratch_.resize(whole / 2);
      for (size_t i = 0; i < scratch_.size(); ++i) {
        scratch_[i] =
            static_cast<int16_t>(static_cast<uint16_t>(carry_[2 * i] | (carry_[2 * i + 1] << 8)));
      }
      carry_.erase(carry_.begin(), carry_.begin() + static_cast<ptrdiff_t>(whole));
      if (!scratch_.empty()) on_samples(scratch_);
    }
    if (pa_stream_drop(stream) < 0) {
      return std::unexpected(
          pulse_error("pa_stream_drop", pa_context_errno(pa_stream_get_context(stream))));
    }
  }
}

}  // namespace sorvan::audio::pulse
