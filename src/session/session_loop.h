#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bounded_channel.h"
#include "base/clock.h"
#include "media/producer_contracts.h"
#include "session/bitrate_controller.h"
#include "session/frame_latency.h"
#include "session/media_timing.h"
#include "session/opus_encoder.h"
#include "session/session_peer.h"
#include "session/stream_telemetry.h"
#include "session/turn_relays.h"
#include "session/udp_socket.h"

namespace sorvan::session {

struct SessionLoopParams {
  std::optional<uint32_t> max_seconds;
  bool audio = true;
  uint32_t configured_bitrate = 0;
  std::string video_mid;
  std::string audio_mid;
  TurnRelays* relays = nullptr;  // the session's TURN allocations, if any
};

// Everything the loop shares with its caller and producers.
struct SessionLoopShared {
  std::shared_ptr<std::atomic<bool>> stop;
  media::SharedFlag keyframe_request;
  media::SharedBitrate target_bitrate;
  std::shared_ptr<media::SharedVideoStats> video_stats;
  SharedTelemetryPtr telemetry;
  // What the video thread ended with, if it failed; may be null.
  std::shared_ptr<media::ProducerFailure> video_failure;
};

struct SessionLoopResult {
  std::optional<std::string> error;
  base::Instant start;
  std::optional<base::Instant> connected_at;
  uint64_t video_frames_sent = 0;
  uint64_t audio_packets_sent = 0;
  uint64_t bwe_updates = 0;
  double capture_to_encoded_ms_mean = 0.0;
  double capture_to_encoded_ms_p95 = 0.0;
  double encoded_to_sent_ms_mean = 0.0;
  double encoded_to_sent_ms_p95 = 0.0;
};

inline constexpr const char* kIceTimedOut = "ICE connection timed out";
inline constexpr const char* kIceDisconnected = "ICE disconnected";
inline constexpr const char* kIceFailed = "ICE connection failed";
// Followed by the video thread's error.
inline constexpr const char* kVideoFailed = "video pipeline failed: ";

// `duration_seconds` of the status record: since the connection if there was one, else 0 while
// running (`final_record` false) or since the loop's start at the end.
double session_duration_seconds(const SessionLoopResult& state, base::Instant now,
                                bool final_record);

// The session's run loop: drains the stack, moves datagrams, media and timer ticks, adapts the
// bitrate and publishes the status, until stopped, timed out, disconnected or failed.
class SessionLoop {
 public:
  SessionLoop(SessionLoopParams params, SessionLoopShared shared, SessionPeer& peer,
              const UdpSocket& socket, base::Receiver<media::EncodedVideoFrame>& video,
              base::Receiver<media::AudioPacket>& audio, SessionOpusEncoder& opus,
              base::TimeSource& clock);

  // Runs the loop to its end. Skipped when the stop flag is already set.
  SessionLoopResult run();
  // After the producers are joined: lets what the stack still holds leave, for at most
  // `bound`, so that the last frame the viewer gets is whole; nothing after a failure. Events
  // are no longer acted on.
  // The result counts the frames that left.
  SessionLoopResult flush(base::Clock::duration bound);

 private:
  bool time_limit_reached(base::Instant now);
  void drain_outputs(bool& end_loop);
  void handle_event(rtc::Event& event, bool& end_loop);
  void on_connected(base::Instant now);
  bool receive_datagrams();
  void run_relays(base::Instant now);
  bool move_video();
  bool move_audio();
  void write_opus(std::span<const int16_t, media::kAudioPacketSamples> samples, base::Instant now);
  void publish_status(base::Instant now);
  void note_latency_split();

  SessionLoopParams params_;
  SessionLoopShared shared_;
  SessionPeer& peer_;
  const UdpSocket& socket_;
  base::Receiver<media::EncodedVideoFrame>& video_;
  base::Receiver<media::AudioPacket>& audio_;
  SessionOpusEncoder& opus_;
  base::TimeSource& clock_;

  SessionLoopResult state_;
  bool has_connected_ = false;
  bool keyframe_sent_ = false;
  std::optional<base::Instant> media_base_;
  base::Instant next_timeout_{};
  base::Instant last_status_{};
  bool target_changed_ = false;
  BitrateController bitrate_;
  VideoRtpTimeline video_timeline_;
  AudioRtpTimeline audio_timeline_;
  SilenceSchedule silence_;
  FrameLatencySplit latency_;
  std::vector<uint8_t> receive_buffer_;
  std::vector<uint8_t> opus_buffer_;
  std::optional<rtc::SocketAddress> relayed_in_use_;
};

}  // namespace sorvan::session
