#include <fmt/core.h>

#include <cerrno>
#include <charconv>
#include <list>
#include <map>
#include <set>
#include <string>

#include "audio/loopback_capture.h"
#include "audio/process_tree.h"
#include "audio/pulse_client_pulse.h"
#include "audio/stream_mixer.h"

namespace sorvan::audio {
namespace {

using pulse::PulseClient;

std::optional<uint32_t> client_process_id(const pa_sink_input_info& info) {
  const char* text =
      info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return std::nullopt;
  const std::string_view view(text);
  uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), pid);
  if (ec != std::errc() || end != view.data() + view.size()) return std::nullopt;
  return pid;
}

bool stream_dead(pa_stream* s) {
  const pa_stream_state_t state = pa_stream_get_state(s);
  return state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
}

// One monitor stream per sink input of the process tree, mixed. Sink inputs that appear later
// are picked up from the server's events; a stream the server ends (its sink input went away
// or moved to another sink) is dropped, and looked up again in case it only moved.
class ProcessLoopbackPulse final : public LoopbackCapture {
 public:
  ProcessLoopbackPulse(PulseClient client, uint32_t root)
      : client_(std::move(client)), root_(root) {}
  ProcessLoopbackPulse(const ProcessLoopbackPulse&) = delete;
  ProcessLoopbackPulse& operator=(const ProcessLoopbackPulse&) = delete;

  ~ProcessLoopbackPulse() override {
    streams_.clear();
    pending_.clear();
  }

  PulseClient& client() { return client_; }

  void start() {
    pa_context* c = client_.context();
    pa_context_set_subscribe_callback(c, &ProcessLoopbackPulse::on_event, this);
    add_pending(PA_INVALID_INDEX, [c](void*) {
      return pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    });
    add_pending(PA_INVALID_INDEX, [c](void* data) {
      return pa_context_get_sink_input_info_list(c, &ProcessLoopbackPulse::on_sink_input, data);
    });
  }

  // Lookups in flight or streams still being created.
  bool setting_up() const {
    if (!pending_.empty()) return true;
    for (const auto& [index, tracked] : streams_) {
      if (pa_stream_get_state(tracked->stream.get()) == PA_STREAM_CREATING) return true;
    }
    return false;
  }

  // Finishes what the last dispatch left: completed lookups and ended streams.
  void reap() {
    pending_.remove_if([](const std::unique_ptr<Pending>& p) {
      return !p->operation || pa_operation_get_state(p->operation.get()) != PA_OPERATION_RUNNING;
    });
    std::vector<uint32_t> relookup;
    for (auto it = streams_.begin(); it != streams_.end();) {
      Tracked& t = *it->second;
      const pa_stream_state_t state = pa_stream_get_state(t.stream.get());
      if (state == PA_STREAM_READY) t.was_ready = true;
      if (stream_dead(t.stream.get())) {
        if (t.was_ready) relookup.push_back(it->first);
        mixer_.remove_stream(it->first);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    for (const uint32_t index : relookup) request_sink_input(index);
  }

  base::PlatformResult<void> drain(CaptureSink& sink) override {
    if (auto pending = client_.dispatch_pending(); !pending) return pending;
    reap();
    for (auto it = streams_.begin(); it != streams_.end();) {
      Tracked& t = *it->second;
      const uint32_t id = it->first;
      if (pa_stream_get_state(t.stream.get()) != PA_STREAM_READY) {
        ++it;
        continue;
      }
      auto read = t.reader.read_available(
          t.stream.get(), [this, id](std::span<const int16_t> s) { mixer_.add_samples(id, s); },
          [this, id](size_t samples) { mixer_.add_silence(id, samples); });
      if (!read) {
        // One broken stream does not end the others.
        mixer_.remove_stream(id);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    mixed_.clear();
    mixer_.take_ready(mixed_);
    if (!mixed_.empty()) sink.samples(mixed_);
    return {};
  }

 private:
  struct Tracked {
    pulse::StreamPtr stream;
    pulse::StreamReader reader;
    bool was_ready = false;
  };
  // An operation in flight with the data its callback receives.
  struct Pending {
    ProcessLoopbackPulse* self = nullptr;
    uint32_t sink_input = PA_INVALID_INDEX;
    pulse::OperationPtr operation;
  };

  // False when the request could not be sent.
  template <typename Start>
  bool add_pending(uint32_t sink_input, Start start) {
    auto p = std::make_unique<Pending>();
    p->self = this;
    p->sink_input = sink_input;
    p->operation.reset(start(p.get()));
    if (!p->operation) return false;
    pending_.push_back(std::move(p));
    return true;
  }

  void request_sink_input(uint32_t index) {
    pa_context* c = client_.context();
    add_pending(index, [c, index](void* data) {
      return pa_context_get_sink_input_info(c, index, &ProcessLoopbackPulse::on_sink_input, data);
    });
  }

  static void on_event(pa_context*, pa_subscription_event_type_t event, uint32_t index,
                       void* userdata) {
    auto* self = static_cast<ProcessLoopbackPulse*>(userdata);
    if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
    const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (type == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->mixer_.remove_stream(index);
      self->streams_.erase(index);
    } else {
      self->request_sink_input(index);
    }
  }

  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    auto* pending = static_cast<Pending*>(userdata);
    ProcessLoopbackPulse* self = pending->self;
    if (self->streams_.contains(info->index) || self->opening_.contains(info->index)) return;
    const std::optional<uint32_t> owner = client_process_id(*info);
    if (!owner || !is_in_process_tree(self->root_, *owner, read_parent_pid)) return;
    self->opening_.insert(info->index);
    pa_context* c = self->client_.context();
    const uint32_t sink = info->sink;
    const bool sent = self->add_pending(info->index, [c, sink](void* data) {
      return pa_context_get_sink_info_by_index(c, sink, &ProcessLoopbackPulse::on_sink, data);
    });
    // Not even sent: a later event of this sink input tries again.
    if (!sent) self->opening_.erase(info->index);
  }

  static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* pending = static_cast<Pending*>(userdata);
    ProcessLoopbackPulse* self = pending->self;
    const uint32_t sink_input = pending->sink_input;
    if (eol != 0) {
      self->opening_.erase(sink_input);
      return;
    }
    if (!info || !info->monitor_source_name || self->streams_.contains(sink_input)) return;
    auto stream = pulse::connect_record_stream(self->client_.context(), info->monitor_source_name,
                                               sink_input);
    if (!stream) return;
    auto tracked = std::make_unique<Tracked>();
    tracked->stream = std::move(*stream);
    self->streams_.emplace(sink_input, std::move(tracked));
    self->mixer_.add_stream(sink_input);
  }

  PulseClient client_;
  const uint32_t root_;
  std::map<uint32_t, std::unique_ptr<Tracked>> streams_;  // by sink input index
  std::set<uint32_t> opening_;  // sink inputs whose sink is being looked up
  std::list<std::unique_ptr<Pending>> pending_;
  StreamMixer mixer_;
  std::vector<int16_t> mixed_;
};

}  // namespace

base::PlatformResult<std::unique_ptr<LoopbackCapture>> open_process_loopback(
    uint32_t pid, const OpenLimits& limits) {
  if (!process_exists(pid))
    return std::unexpected(base::PlatformError::from_errno(ESRCH, fmt::format("process {}", pid)));
  auto client = PulseClient::connect("SorvanNative process loopback", limits);
  if (!client) return std::unexpected(client.error());
  auto capture = std::make_unique<ProcessLoopbackPulse>(std::move(*client), pid);
  capture->start();
  ProcessLoopbackPulse* raw = capture.get();
  auto settled = raw->client().run_until(limits, "pa_context_get_sink_input_info_list", [raw] {
    raw->reap();
    return !raw->setting_up();
  });
  if (!settled) return std::unexpected(settled.error());
  return capture;
}

}  // namespace sorvan::audio
