// Publishes a synthetic H.264 stream and an Opus tone with the WebRTC stack over a real UDP
// socket on 127.0.0.1. Talks JSON lines: prints {"type":"offer"}, reads {"sdp": answer} on
// stdin, then reports events and counts until stdin closes or the time is up.

#include <fmt/format.h>

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "rtc/interop/test_media.h"
#include "rtc/interop/udp_socket_posix.h"
#include "rtc/peer.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvan;
using namespace sorvan::rtc;
using nlohmann::json;

// std::endl flushes, which matters when stdout is a pipe: the process at the other end waits for
// these lines.
void emit(const json& line) {
  std::cout << line.dump() << std::endl;
}

// Reports the error as a JSON line and returns the exit code, so callers can write "return
// fail(...)".
int fail(const std::string& what) {
  emit({{"type", "error"}, {"error", what}});
  return 2;
}

// Lists the negotiated payload types in the peer's order. A codec without retransmission gets an
// explicit null for rtx, so the key is present in each entry.
json params_json(const std::vector<PayloadParams>& params) {
  json out = json::array();
  for (const auto& p : params) {
    out.push_back({{"pt", p.payload_type},
                   {"codec", p.codec_name},
                   {"clock_rate", p.clock_rate},
                   {"fmtp", p.fmtp},
                   {"rtx", p.rtx_payload_type ? json(*p.rtx_payload_type) : json(nullptr)}});
  }
  return out;
}

// The x264 profile that the negotiated profile-level-id allows.
std::string x264_profile(const std::string& fmtp) {
  // The search string is 17 characters long, so at + 17 is the first hex digit.
  // "profile-level-id=64001f" gives "64001f" and thus high; without the parameter the default
  // starts with 42 and gives baseline.
  const auto at = fmtp.find("profile-level-id=");
  const std::string id = at == std::string::npos ? "42e01f" : fmtp.substr(at + 17, 6);
  if (id.starts_with("64")) return "high";
  if (id.starts_with("4d")) return "main";
  return "baseline";
}

struct Options {
  int seconds = 30;
  int width = 640;
  int height = 360;
  int fps = 30;
  std::string x264_profile;  // empty: the one the negotiated profile-level-id names
  int drop_every = 0;        // drop every n-th video media packet, for receivers to NACK
  int skip_frames = 0;       // encode but never send the first n frames (the first IDR among
                             // them), so that the receiver has to ask for a key frame
};

// Negotiates, opens the media sources, then runs the send and receive loop. Setup, polling and
// encoder failures return 2 through fail; a peer that dies during the loop still ends with the
// "done" line and 0.
int run(const Options& options) {
  // The socket comes first because the host candidate in the offer needs its actual port.
  auto socket = interop::UdpSocket::bind_loopback();
  if (!socket) return fail(socket.error());
  PeerConfig config = PeerConfig::defaults();
  const base::Instant built = base::monotonic_now();
  config.wall_clock = std::chrono::system_clock::now();
  auto peer = config.build(built);
  if (!peer) return fail(peer.error());
  if (auto added = peer->add_local_candidate(LocalCandidate::host(socket->local())); !added) {
    return fail(added.error().reason);
  }
  SdpChange change = peer->sdp_api();
  const Mid video_mid = change.add_media(MediaKind::video, Direction::send_only, "sorvan", "video");
  const Mid audio_mid = change.add_media(MediaKind::audio, Direction::send_only, "sorvan", "audio");
  // Yields two parts: the SDP text for the other side, and a pending state that accept_answer
  // needs to match the answer to this offer.
  auto offer = change.apply();
  if (!offer) return fail("no offer");
  emit({{"type", "offer"}, {"sdp", offer->first.text}});

  std::string line;
  // Blocks until the answer arrives. The time limit from the options only starts counting further
  // down.
  if (!std::getline(std::cin, line)) return fail("no answer on stdin");
  // With exceptions turned off, bad input gives a discarded value, which the is_object test then
  // rejects.
  const json message = json::parse(line, nullptr, false);
  if (!message.is_object() || !message.contains("sdp")) return fail("the answer line is not JSON");
  auto answer = SdpAnswer::from_sdp_string(message["sdp"].get<std::string>());
  if (!answer) return fail("answer: " + answer.error().diagnostic());
  if (auto accepted = peer->accept_answer(offer->second, *answer); !accepted) {
    return fail("accept: " + accepted.error().diagnostic());
  }
  auto video = peer->writer(video_mid);
  auto audio = peer->writer(audio_mid);
  if (!video || !audio) return fail("no writer");
  // An empty list means that the answer left no usable codec for this kind, and nothing of that
  // kind is sent.
  const bool has_video = !video->payload_params().empty();
  const bool has_audio = !audio->payload_params().empty();
  std::string profile = "none";
  // The first entry decides the encoder profile; the writes below use the same entry's payload
  // type, so the two agree.
  if (has_video) profile = x264_profile(video->payload_params().front().fmtp);
  if (has_video && !options.x264_profile.empty()) profile = options.x264_profile;
  emit({{"type", "negotiated"},
        {"video", params_json(video->payload_params())},
        {"audio", params_json(audio->payload_params())},
        {"x264_profile", profile}});

  std::optional<interop::H264TestSource> pictures;
  if (has_video) {
    auto source =
        interop::H264TestSource::open(options.width, options.height, options.fps, profile);
    if (!source) return fail(source.error());
    pictures.emplace(std::move(*source));
  }
  auto tone = interop::OpusTone::open();
  if (!tone) return fail(tone.error());

  const base::Instant start = base::monotonic_now();
  const base::Instant end = start + std::chrono::seconds(options.seconds);
  base::Instant timeout = start;
  std::optional<base::Instant> connected_at;
  base::Instant next_video = start;
  base::Instant next_audio = start;
  base::Instant next_stats = start + 1s;
  int64_t frames = 0;
  int64_t audio_packets = 0;
  int64_t keyframe_requests = 0;
  int64_t input_errors = 0;
  int64_t datagrams_in = 0;
  // SRTCP leaves the first packet's header in the clear: what kind of feedback came in.
  int64_t transport_feedback_in = 0;
  int64_t nack_in = 0;
  int64_t video_packets_out = 0;
  int64_t dropped = 0;
  const uint8_t video_pt = has_video ? video->payload_params().front().payload_type : 0;
  bool keyframe_wanted = false;
  std::optional<base::Instant> last_forced;
  // At 30 fps this is 33,333,333 ns. main has already refused rates below 1, so the division is
  // sound.
  const auto video_interval = std::chrono::nanoseconds(1'000'000'000 / options.fps);

  // Each turn drains the peer's output, writes at most one picture or audio packet, and only when
  // no media is due sleeps and reads input. The writes end in "continue" so that their packets are
  // sent before anything else is written.
  for (;;) {
    base::Instant now = base::monotonic_now();
    if (now >= end) break;
    // The peer is polled until it answers with a Timeout, which means that it has nothing more to
    // hand out for now.
    for (;;) {
      auto out = peer->poll_output(now);
      if (!out) return fail("poll_output: " + out.error());
      if (auto* t = std::get_if<Transmit>(&*out)) {
        // The RTP header stays in the clear under SRTP: the payload type picks media packets.
        const auto& b = t->contents;
        // A first byte of 128 to 191 is RTP version 2. The second byte holds the marker bit and
        // the payload type, so 0xE0 is type 96 with the marker set. Values 192 to 223 are RTCP:
        // 200, for example, would otherwise pass for type 72.
        const bool media = b.size() > 12 && b[0] >= 128 && b[0] <= 191 &&
                           (b[1] & 0x7F) == video_pt && !(b[1] >= 192 && b[1] <= 223);
        // With 10, the 10th, 20th and so on are lost. The peer has already handed the packet over
        // and counts it as sent. Retransmissions with their own rtx payload type do not match and
        // go through.
        if (media && options.drop_every > 0 && ++video_packets_out % options.drop_every == 0) {
          ++dropped;
          continue;
        }
        if (auto sent = socket->send(t->destination, t->contents); !sent) {
          emit({{"type", "send_error"}, {"error", sent.error()}});
        }
      } else if (auto* e = std::get_if<Event>(&*out)) {
        if (auto* s = std::get_if<IceStateChange>(e)) {
          emit({{"type", "ice"}, {"state", std::string(ice::connection_state_name(s->state))}});
        } else if (std::holds_alternative<Connected>(*e)) {
          connected_at = now;
          // Media starts counting at the connection. With the old start times, the loop would
          // first send a burst for the time spent connecting.
          next_video = next_audio = now;
          emit({{"type", "connected"}});
        } else if (auto* k = std::get_if<KeyframeRequest>(e)) {
          ++keyframe_requests;
          // Only a flag: several requests before the next picture are served by one key frame.
          keyframe_wanted = true;
          emit({{"type", "keyframe_request"},
                {"mid", k->mid},
                {"kind", k->kind == KeyframeRequestKind::pli ? "pli" : "fir"}});
        }
      } else {
        timeout = std::get<Timeout>(*out).at;
        break;
      }
    }
    if (!peer->is_alive()) {
      emit({{"type", "dead"}});
      break;
    }
    if (connected_at && pictures && now >= next_video) {
      // A keyframe request is honoured at most every half second, as encoders do.
      const bool force = keyframe_wanted && (!last_forced || now - *last_forced > 500ms);
      // A request that comes too soon keeps its flag and is served by the first picture due more
      // than 500 ms after the last forced one.
      if (force) {
        keyframe_wanted = false;
        last_forced = now;
      }
      auto unit = pictures->next(force);
      if (!unit) return fail(unit.error());
      // Skipped pictures still count in frames, so media time keeps running: with 30 skipped at 30
      // fps, the first one sent has timestamp 30 * 90000 / 30 = 90000, one second in.
      if (!unit->empty() && frames >= options.skip_frames) {
        const uint8_t pt = video->payload_params().front().payload_type;
        if (auto w = video->write(
                pt, now, {static_cast<uint64_t>(frames) * 90000 / options.fps, 90000}, *unit);
            !w) {
          emit({{"type", "write_error"}, {"error", w.error()}});
        }
      }
      ++frames;
      // Advances from the planned time, not from now. After a delay the loop catches up and the
      // average rate holds.
      next_video += video_interval;
      continue;
    }
    if (connected_at && has_audio && now >= next_audio) {
      auto packet = tone->next();
      if (!packet) return fail(packet.error());
      const uint8_t pt = audio->payload_params().front().payload_type;
      // The timestamp counts samples at 48 kHz from the first packet, so late sending does not
      // shift the tone's timeline.
      if (auto w = audio->write(
              pt, now,
              {static_cast<uint64_t>(audio_packets) * interop::OpusTone::kSamplesPerPacket, 48000},
              *packet);
          !w) {
        emit({{"type", "write_error"}, {"error", w.error()}});
      }
      ++audio_packets;
      next_audio += 20ms;
      continue;
    }
    if (now >= next_stats) {
      emit({{"type", "stats"},
            {"frames", frames},
            {"audio_packets", audio_packets},
            {"keyframe_requests", keyframe_requests},
            {"datagrams_in", datagrams_in},
            {"transport_feedback_in", transport_feedback_in},
            {"nack_in", nack_in},
            {"input_errors", input_errors}});
      next_stats += 1s;
    }
    base::Instant wake = std::min({timeout, end, next_stats});
    // Before the connection the media times lie in the past; including them would make the wait
    // zero and the loop spin.
    if (connected_at) {
      if (pictures) wake = std::min(wake, next_video);
      if (has_audio) wake = std::min(wake, next_audio);
    }
    // Rounds up: 0.4 ms left becomes 1 ms. Rounding down would wake too early and go round again
    // with zero waits until the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    if (socket->wait(wait, true)) {
      if (!std::getline(std::cin, line)) break;  // stdin closed: stop
      if (line == "stop") break;
    }
    // The wait may have taken long, and the peer needs the time at which the input is handled.
    now = base::monotonic_now();
    while (auto d = socket->receive()) {
      ++datagrams_in;
      const auto& b = d->bytes;
      // Version 2 and type 205 mark transport-layer feedback; the low five bits give its format,
      // 15 for transport-wide congestion control and 1 for NACK. Only the first packet of a
      // compound is visible, so feedback behind a receiver report is not counted.
      if (b.size() >= 8 && b[0] >> 6 == 2 && b[1] == 205) {
        if ((b[0] & 0x1F) == 15) ++transport_feedback_in;
        if ((b[0] & 0x1F) == 1) ++nack_in;
      }
      auto handled = peer->handle_input(now, Receive{Protocol::udp, d->source, socket->local(),
                                                     std::span<const uint8_t>(d->bytes)});
      if (!handled) {
        // Errors are all counted, but only the first five are printed. None of them ends the run.
        if (++input_errors <= 5) emit({{"type", "input_error"}, {"error", handled.error()}});
      }
    }
    // Compares with the timeout from the last drain. The next turn polls the peer and replaces it.
    if (now >= timeout) {
      if (auto ticked = peer->handle_input(now, TimeoutTick{}); !ticked) {
        emit({{"type", "input_error"}, {"error", ticked.error()}});
      }
    }
  }
  emit({{"type", "done"},
        {"frames", frames},
        {"audio_packets", audio_packets},
        {"keyframe_requests", keyframe_requests},
        {"dropped", dropped},
        {"input_errors", input_errors}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Options come as name and value pairs; the bound makes sure that argv[i + 1] exists.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    // atoi turns a word into 0, which the lower limits below refuse for size, rate and duration.
    // For --drop-every and --skip-frames, 0 means off.
    const int value = std::atoi(argv[i + 1]);
    if (key == "--seconds") {
      options.seconds = value;
    } else if (key == "--width") {
      options.width = value;
    } else if (key == "--height") {
      options.height = value;
    } else if (key == "--fps") {
      options.fps = value;
    } else if (key == "--x264-profile") {
      options.x264_profile = argv[i + 1];
    } else if (key == "--drop-every") {
      options.drop_every = value;
    } else if (key == "--skip-frames") {
      options.skip_frames = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  // The name goes to the encoder as it is, so it is checked here. Empty stays allowed and leaves
  // the choice to the negotiated parameters.
  if (!options.x264_profile.empty() && options.x264_profile != "baseline" &&
      options.x264_profile != "main" && options.x264_profile != "high") {
    std::fprintf(stderr, "--x264-profile takes baseline, main or high\n");
    return 2;
  }
  if (options.width < 64 || options.height < 64 || options.fps < 1 || options.seconds < 1) {
    std::fprintf(stderr, "bad size, rate or duration\n");
    return 2;
  }
  return run(options);
}
