#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "media/producer_contracts.h"

namespace sorvan::session {

// The session's status record. Member order is the JSON order.
struct StreamTelemetry {
  std::string state;
  std::string room;
  uint32_t whip_status_code = 0;
  std::string whip_location;
  std::string ice_state;
  bool connected = false;
  std::string capture_backend;
  std::string encoder_name;
  std::string adapter_name;
  uint32_t width = 0;
  uint32_t height = 0;
  double fps = 0.0;
  double avg_encode_ms = 0.0;
  double bitrate_mbps = 0.0;
  uint64_t video_frames_sent = 0;
  uint64_t audio_packets_sent = 0;
  double duration_seconds = 0.0;
  bool bwe_enabled = false;
  uint32_t bwe_target_bps = 0;
  uint64_t bwe_updates = 0;
  std::optional<std::string> last_error;
  // Video frames sent so far: from the capture instant until the encoder gave the frame out,
  // and from then until its last packet left the send queue.
  double capture_to_encoded_ms_mean = 0.0;
  double capture_to_encoded_ms_p95 = 0.0;
  double encoded_to_sent_ms_mean = 0.0;
  double encoded_to_sent_ms_p95 = 0.0;
  // How the session got through: our side of the selected pair ("host", "srflx", "prflx",
  // "relay") and, when relayed, how we reach the TURN server ("udp", "tcp", "tls").
  std::optional<std::string> candidate_type;
  std::optional<std::string> relay_transport;

  bool operator==(const StreamTelemetry&) const = default;
};

// state "idle", ice_state "new", every other member empty, zero, false or absent.
StreamTelemetry initial_telemetry();

// The video thread's figures into the record's members of the same names.
void copy_video_stats(StreamTelemetry& record, const media::VideoStats& video);

// One record shared by its creator, the session and any forwarder; every access is one short
// critical section, so a reader never sees a half-written set of members.
class SharedTelemetry {
 public:
  SharedTelemetry() : record_(initial_telemetry()) {}
  SharedTelemetry(const SharedTelemetry&) = delete;
  SharedTelemetry& operator=(const SharedTelemetry&) = delete;

  // Lock, copy the whole record, unlock.
  StreamTelemetry snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
  }
  void replace(StreamTelemetry record) {
    std::lock_guard lock(mutex_);
    record_ = std::move(record);
  }
  // Runs `change` on the record under the lock and returns what it returns. Keep it short:
  // no network, encoder or blocking call inside.
  template <typename F>
  decltype(auto) update(F&& change) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(record_);
  }
  template <typename F>
  decltype(auto) read(F&& reader) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(reader)(std::as_const(record_));
  }

 private:
  mutable std::mutex mutex_;
  StreamTelemetry record_;
};

using SharedTelemetryPtr = std::shared_ptr<SharedTelemetry>;

// A new shared record holding the initial record.
SharedTelemetryPtr make_shared_telemetry();

// Every member always present; floats in shortest round-trip form (whole numbers keep ".0"),
// non-finite floats and an absent last_error as null.
// No white space between tokens: the form the page receives.
std::string telemetry_compact_json(const StreamTelemetry& record);
// Two-space indentation: the console form.
std::string telemetry_pretty_json(const StreamTelemetry& record);

}  // namespace sorvan::session
