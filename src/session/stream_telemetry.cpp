/*
 * Creates the session's status record and writes it as JSON. Both public forms go through
 * write_telemetry, which feeds the members one by one to a FlatObjectWriter; the writer adds the
 * commas, white space and escaping, so the two forms differ in layout alone. The order of calls in
 * write_telemetry is the order of keys in the text.
 */
#include "session/stream_telemetry.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "base/json.h"

namespace sorvan::session {

// Members not assigned here, such as state and the sent counts, keep their values. On a shared
// record, run this inside SharedTelemetry::update, so that readers see the figures change
// together.
void copy_video_stats(StreamTelemetry& r, const media::VideoStats& video) {
  r.capture_backend = video.capture_backend;
  r.encoder_name = video.encoder_name;
  r.adapter_name = video.adapter_name;
  r.width = video.width;
  r.height = video.height;
  r.fps = video.fps;
  r.avg_encode_ms = video.avg_encode_ms;
  r.bitrate_mbps = video.bitrate_mbps;
}

StreamTelemetry initial_telemetry() {
  StreamTelemetry record;
  record.state = "idle";
  record.ice_state = "new";
  return record;
}

SharedTelemetryPtr make_shared_telemetry() {
  return std::make_shared<SharedTelemetry>();
}

namespace {

// A flat object writer: the record is flat, and the float form must be exactly the shortest
// round-trip text, which std::to_chars guarantees.
class FlatObjectWriter {
 public:
  // The closing brace comes from finish(), so the text is incomplete until then.
  explicit FlatObjectWriter(bool pretty) : pretty_(pretty) { out_ += '{'; }

  void text(std::string_view name, std::string_view value) {
    key(name);
    out_ += base::to_compact_json(base::Json(std::string(value)));
  }
  // The key is written even when the value is absent.
  void optional_text(std::string_view name, const std::optional<std::string>& value) {
    key(name);
    out_ += base::to_compact_json(base::optional_text(value));
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void unsigned_number(std::string_view name, uint64_t value) {
    key(name);
    // The largest uint64_t has 20 digits, so to_chars cannot run out of room and its error code
    // needs no check.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
  }
  void floating(std::string_view name, double value) {
    key(name);
    // JSON has no form for infinity or NaN, for which to_chars would write "inf" or "nan".
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    const std::string_view digits(buffer, static_cast<size_t>(end - buffer));
    out_ += digits;
    // Keeps whole numbers recognisable as floats: 60.0 comes out as "60" and gets ".0", while
    // "59.94" and "1e+20" stay as they are.
    if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
  }

  // Needs an rvalue because it moves the buffer out, which ends the writer's use.
  std::string finish() && {
    if (pretty_ && !first_) out_ += '\n';
    out_ += '}';
    return std::move(out_);
  }

 private:
  void key(std::string_view name) {
    // The comma goes before each key except the first, so no trailing comma has to be removed at
    // the end.
    if (!first_) out_ += ',';
    first_ = false;
    if (pretty_) out_ += "\n  ";
    out_ += base::to_compact_json(base::Json(std::string(name)));
    out_ += pretty_ ? ": " : ":";
  }

  bool pretty_;
  bool first_ = true;
  std::string out_;
};

std::string write_telemetry(const StreamTelemetry& r, bool pretty) {
  FlatObjectWriter w(pretty);
  w.text("state", r.state);
  w.text("room", r.room);
  w.unsigned_number("whip_status_code", r.whip_status_code);
  w.text("whip_location", r.whip_location);
  w.text("ice_state", r.ice_state);
  w.boolean("connected", r.connected);
  w.text("capture_backend", r.capture_backend);
  w.text("encoder_name", r.encoder_name);
  w.text("adapter_name", r.adapter_name);
  w.unsigned_number("width", r.width);
  w.unsigned_number("height", r.height);
  w.floating("fps", r.fps);
  w.floating("avg_encode_ms", r.avg_encode_ms);
  w.floating("bitrate_mbps", r.bitrate_mbps);
  w.unsigned_number("video_frames_sent", r.video_frames_sent);
  w.unsigned_number("audio_packets_sent", r.audio_packets_sent);
  w.floating("duration_seconds", r.duration_seconds);
  w.boolean("bwe_enabled", r.bwe_enabled);
  w.unsigned_number("bwe_target_bps", r.bwe_target_bps);
  w.unsigned_number("bwe_updates", r.bwe_updates);
  w.optional_text("last_error", r.last_error);
  w.floating("capture_to_encoded_ms_mean", r.capture_to_encoded_ms_mean);
  w.floating("capture_to_encoded_ms_p95", r.capture_to_encoded_ms_p95);
  w.floating("encoded_to_sent_ms_mean", r.encoded_to_sent_ms_mean);
  w.floating("encoded_to_sent_ms_p95", r.encoded_to_sent_ms_p95);
  w.optional_text("candidate_type", r.candidate_type);
  w.optional_text("relay_transport", r.relay_transport);
  return std::move(w).finish();
}

}  // namespace

std::string telemetry_compact_json(const StreamTelemetry& record) {
  return write_telemetry(record, false);
}

std::string telemetry_pretty_json(const StreamTelemetry& record) {
  return write_telemetry(record, true);
}

}  // namespace sorvan::session
