// Publishes a synthetic H.264 stream and an Opus tone with bandwidth estimation on, and follows
// the estimate with the session's own bitrate rule, reconfiguring the encoder. Speaks the
// interop drivers' JSON lines (offer out, answer in, then events) and reports every estimate,
// target change and, once a second, what it sent.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "adaptive_h264.h"
#include "rtc/interop/test_media.h"
#include "rtc/interop/udp_socket_posix.h"
#include "rtc/peer.h"
#include "whip/bitrate_controller.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvan;
using namespace sorvan::rtc;
using nlohmann::json;

// std::endl flushes, so a process reading the pipe sees each line at once.
void emit(const json& line) {
  std::cout << line.dump() << std::endl;
}

// The value is passed up through run and becomes the exit code of the process.
int fail(const std::string& what) {
  emit({{"type", "error"}, {"error", what}});
  return 2;
}

// The first two hex digits of profile-level-id name the H.264 profile: 64 is High and 4d is Main.
// The search key is 17 characters long, hence the offset. A missing parameter is treated as 42e01f
// and so gives baseline.
std::string x264_profile(const std::string& fmtp) {
  const auto at = fmtp.find("profile-level-id=");
  const std::string id = at == std::string::npos ? "42e01f" : fmtp.substr(at + 17, 6);
  if (id.starts_with("64")) return "high";
  if (id.starts_with("4d")) return "main";
  return "baseline";
}

struct Options {
  int seconds = 60;
  int width = 640;
  int height = 360;
  int fps = 30;
  uint32_t bitrate = 8'000'000;
};

// Works in three stages: write the offer, block for one answer line, then loop over network, media
// and reports. Returns 0 when the time is up, on a stop request or when the peer dies, and 2 on an
// error.
int run(const Options& options) {
  auto socket = interop::UdpSocket::bind_loopback();
  if (!socket) return fail(socket.error());
  // The running time counts from here, so waiting for the answer and connecting use up part of
  // options.seconds.
  const base::Instant start = base::monotonic_now();
  PeerConfig config = PeerConfig::defaults();
  config.enable_bwe(options.bitrate);
  auto peer = config.build(start);
  if (!peer) return fail(peer.error());
  if (auto bwe = peer->bwe()) {
    bwe->set_current_bitrate(options.bitrate);
    bwe->set_desired_bitrate(0);
  }
  if (auto added = peer->add_local_candidate(LocalCandidate::host(socket->local())); !added) {
    return fail(added.error().reason);
  }
  SdpChange change = peer->sdp_api();
  const Mid video_mid = change.add_media(MediaKind::video, Direction::send_only, "sorvan", "video");
  const Mid audio_mid = change.add_media(MediaKind::audio, Direction::send_only, "sorvan", "audio");
  auto offer = change.apply();
  if (!offer) return fail("no offer");
  // The offer has to go out before the blocking read below, because the other side needs it to
  // produce the answer. Its second half is kept for accept_answer.
  emit({{"type", "offer"}, {"sdp", offer->first.text}, {"port", socket->local().port}});

  std::string line;
  if (!std::getline(std::cin, line)) return fail("no answer on stdin");
  // With exceptions turned off, a parse error yields a discarded value, which is not an object and
  // so fails the next test.
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("sdp")) return fail("the answer line is not JSON");
  auto answer = SdpAnswer::from_sdp_string(message["sdp"].get<std::string>());
  if (!answer) return fail("answer: " + answer.error().diagnostic());
  if (auto accepted = peer->accept_answer(offer->second, *answer); !accepted) {
    return fail("accept: " + accepted.error().diagnostic());
  }
  auto video = peer->writer(video_mid);
  auto audio = peer->writer(audio_mid);
  if (!video || !audio || video->payload_params().empty() || audio->payload_params().empty()) {
    return fail("video or audio was not negotiated");
  }
  // Payload type and encoder profile are both taken from the first negotiated entry, so the stream
  // matches the format it is labelled with.
  const uint8_t video_pt = video->payload_params().front().payload_type;
  const uint8_t audio_pt = audio->payload_params().front().payload_type;
  emit({{"type", "negotiated"}});

  auto pictures = bench::AdaptiveH264::open(options.width, options.height, options.fps,
                                            x264_profile(video->payload_params().front().fmtp),
                                            options.bitrate);
  if (!pictures) return fail(pictures.error());
  auto tone = interop::OpusTone::open();
  if (!tone) return fail(tone.error());
  auto target = std::make_shared<std::atomic<uint32_t>>(options.bitrate);
  whip::BitrateController controller(options.bitrate, target);

  const base::Instant end = start + std::chrono::seconds(options.seconds);
  const auto seconds_since = [&](base::Instant at) {
    return std::chrono::duration<double>(at - start).count();
  };
  // Only a starting value: the first drain of poll_output replaces it, since that loop ends
  // normally only on a Timeout.
  base::Instant timeout = start;
  std::optional<base::Instant> connected_at;
  base::Instant next_video = start;
  base::Instant next_audio = start;
  base::Instant next_stats = start + 1s;
  int64_t frames = 0;
  int64_t audio_packets = 0;
  uint64_t bytes_sent = 0;
  bool keyframe_wanted = false;
  std::optional<base::Instant> last_forced;
  const auto video_interval = std::chrono::nanoseconds(1'000'000'000 / options.fps);

  for (;;) {
    base::Instant now = base::monotonic_now();
    if (now >= end) break;
    bool target_changed = false;
    // Drains the peer until it names its next deadline. Packets and events can come in any number
    // before that.
    for (;;) {
      auto out = peer->poll_output(now);
      if (!out) return fail("poll_output: " + out.error());
      if (auto* t = std::get_if<Transmit>(&*out)) {
        // Counts the payload of each datagram handed to the socket, including connection traffic
        // and resends, not just media.
        bytes_sent += t->contents.size();
        (void)socket->send(t->destination, t->contents);
      } else if (auto* e = std::get_if<Event>(&*out)) {
        if (std::holds_alternative<Connected>(*e)) {
          connected_at = now;
          // The media schedule starts at the connection. Left at start, it would owe a frame for
          // every interval spent connecting and send them in a burst.
          next_video = next_audio = now;
          emit({{"type", "connected"}, {"t", seconds_since(now)}});
        } else if (std::holds_alternative<KeyframeRequest>(*e)) {
          keyframe_wanted = true;
        } else if (auto* estimate = std::get_if<EgressBitrateEstimate>(e)) {
          const bool changed = controller.handle_estimate(estimate->bits_per_second, now);
          // Several estimates can arrive in one drain. Any change is remembered, and the encoder
          // is then adjusted once, to the latest target.
          target_changed = target_changed || changed;
          emit({{"type", "estimate"},
                {"t", seconds_since(now)},
                {"bps", estimate->bits_per_second},
                {"target", controller.target()}});
        }
      } else {
        timeout = std::get<Timeout>(*out).at;
        break;
      }
    }
    if (target_changed) {
      // As the session does: the estimator hears the new target, the encoder follows it.
      if (auto bwe = peer->bwe()) bwe->set_current_bitrate(controller.target());
      pictures->set_bitrate(controller.target());
    }
    // Leaves the loop but still prints the closing totals and returns 0.
    if (!peer->is_alive()) {
      emit({{"type", "dead"}});
      break;
    }
    if (connected_at && now >= next_video) {
      // Forced key frames are more than 500 ms apart. The request stays pending meanwhile: after
      // one forced at 10.0 s, a request at 10.2 s is met by the first frame later than 10.5 s.
      const bool force = keyframe_wanted && (!last_forced || now - *last_forced > 500ms);
      if (force) {
        keyframe_wanted = false;
        last_forced = now;
      }
      auto unit = pictures->next(force);
      if (!unit) return fail(unit.error());
      if (!unit->empty()) {
        // The timestamp uses a 90 kHz clock. It is computed from the frame count, multiplying
        // first, so rounding does not build up: at 30 fps, frame 1 is 3000 and frame 30 is 90000.
        if (video->write(video_pt, now,
                         {static_cast<uint64_t>(frames) * 90000 / options.fps, 90000}, *unit)) {
          controller.record_sent(now, unit->size());
        }
      }
      // Counts pictures even when the encoder returned nothing, which keeps timestamps in step
      // with the pictures made.
      ++frames;
      next_video += video_interval;
      // Goes back to drain the peer before producing more media. A late video frame therefore
      // comes before audio that is due as well.
      continue;
    }
    if (connected_at && now >= next_audio) {
      auto packet = tone->next();
      if (!packet) return fail(packet.error());
      (void)audio->write(
          audio_pt, now,
          {static_cast<uint64_t>(audio_packets) * interop::OpusTone::kSamplesPerPacket, 48000},
          *packet);
      ++audio_packets;
      next_audio += 20ms;
      continue;
    }
    if (now >= next_stats) {
      emit({{"type", "stats"},
            {"t", seconds_since(now)},
            {"target", controller.target()},
            {"bytes_sent", bytes_sent},
            {"frames", frames}});
      next_stats += 1s;
    }
    base::Instant wake = std::min({timeout, end, next_stats});
    // Media deadlines count only once connected. Before that they lie in the past and would turn
    // the wait into a busy loop.
    if (connected_at) wake = std::min({wake, next_video, next_audio});
    // Rounds up, as a wait of 0.4 ms cut to 0 would spin until the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    if (socket->wait(std::max(wait, 0ms), true)) {
      // End of input or the line "stop" ends the run; other lines are ignored.
      if (!std::getline(std::cin, line)) break;
      if (line == "stop") break;
    }
    // The wait took time, so the clock is read again before packets are stamped and the timeout is
    // tested.
    now = base::monotonic_now();
    while (auto d = socket->receive()) {
      (void)peer->handle_input(now, Receive{Protocol::udp, d->source, socket->local(),
                                            std::span<const uint8_t>(d->bytes)});
    }
    if (now >= timeout) (void)peer->handle_input(now, TimeoutTick{});
  }
  emit({{"type", "done"}, {"frames", frames}, {"bytes_sent", bytes_sent}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Arguments are read in pairs; a last key without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    // Text that is not a number becomes 0, which the limits below reject for every option.
    const long value = std::atol(argv[i + 1]);
    if (key == "--seconds") {
      options.seconds = static_cast<int>(value);
    } else if (key == "--width") {
      options.width = static_cast<int>(value);
    } else if (key == "--height") {
      options.height = static_cast<int>(value);
    } else if (key == "--fps") {
      options.fps = static_cast<int>(value);
    } else if (key == "--bitrate") {
      options.bitrate = static_cast<uint32_t>(value);
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // The lower limit on fps also protects the divisions by it in run.
  if (options.width < 64 || options.height < 64 || options.fps < 1 || options.seconds < 1 ||
      options.bitrate < 100'000) {
    std::fprintf(stderr, "bad size, rate, duration or bitrate\n");
    return 2;
  }
  return run(options);
}
