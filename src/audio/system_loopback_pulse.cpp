#include <string>

#include "audio/loopback_capture.h"
#include "audio/pulse_client_pulse.h"

namespace sorvan::audio {
namespace {

using pulse::PulseClient;

class SystemLoopbackPulse final : public LoopbackCapture {
 public:
  SystemLoopbackPulse(PulseClient client, pulse::StreamPtr stream)
      : client_(std::move(client)), stream_(std::move(stream)) {}

  base::PlatformResult<void> drain(CaptureSink& sink) override {
    if (auto pending = client_.dispatch_pending(); !pending) return pending;
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
      return std::unexpected(
          pulse::pulse_error("loopback stream", pa_context_errno(client_.context())));
    }
    return reader_.read_available(
        stream_.get(), [&sink](std::span<const int16_t> s) { sink.samples(s); },
        [&sink](size_t samples) { sink.silence(samples / kCaptureChannels); });
  }

 private:
  PulseClient client_;
  pulse::StreamPtr stream_;
  pulse::StreamReader reader_;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  if (info && info->default_sink_name)
    *static_cast<std::string*>(userdata) = info->default_sink_name;
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol == 0 && info && info->monitor_source_name) {
    *static_cast<std::string*>(userdata) = info->monitor_source_name;
  }
}

}  // namespace

base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_system_loopback(
    const OpenLimits& limits) {
  auto client = PulseClient::connect("SorvanNative system loopback", limits);
  if (!client) return std::unexpected(client.error());
  pa_context* c = client->context();

  std::string sink_name;
  auto server = pulse::wait_operation(
      *client, pulse::OperationPtr(pa_context_get_server_info(c, on_server_info, &sink_name)),
      limits, "pa_context_get_server_info");
  if (!server) return std::unexpected(server.error());
  if (sink_name.empty())
    return std::unexpected(pulse::pulse_error("default sink", PA_ERR_NOENTITY));

  std::string monitor_name;
  auto sink = pulse::wait_operation(*client,
                                    pulse::OperationPtr(pa_context_get_sink_info_by_name(
                                        c, sink_name.c_str(), on_sink_info, &monitor_name)),
                                    limits, "pa_context_get_sink_info_by_name");
  if (!sink) return std::unexpected(sink.error());
  if (monitor_name.empty()) {
    return std::unexpected(pulse::pulse_error("monitor source of " + sink_name, PA_ERR_NOENTITY));
  }

  auto stream = pulse::connect_record_stream(c, monitor_name, PA_INVALID_INDEX);
  if (!stream) return std::unexpected(stream.error());
  pa_stream* s = stream->get();
  auto ready = client->run_until(limits, "pa_stream_connect_record", [s] {
    const pa_stream_state_t state = pa_stream_get_state(s);
    return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
  });
  if (!ready) return std::unexpected(ready.error());
  if (pa_stream_get_state(s) != PA_STREAM_READY) {
    return std::unexpected(pulse::pulse_error("pa_stream_connect_record", pa_context_errno(c)));
  }
  return std::make_unique<SystemLoopbackPulse>(std::move(*client), std::move(*stream));
}

}  // namespace sorvan::audio
