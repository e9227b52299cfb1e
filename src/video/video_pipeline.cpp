/*
 * Runs one video session as a loop on a single thread. After opening the capture, converter and
 * encoder, each turn waits for a time slot, picks the newest picture, converts and encodes it and
 * offers the packets to the session's sender. Other threads can steer it through shared values for
 * stop, keyframe and bitrate, and read the numbers it publishes under the stats mutex. A failure
 * to open, convert or encode returns at once; a stop leaves the loop, drains the encoder and
 * releases the parts in order.
 */
#include "video/video_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/core.h>

#include "base/clock.h"
#include "base/thread_setup.h"
#include "media/video_limits.h"
#include "video/access_unit_packager.h"
#include "video/capture_choice.h"
#include "video/frame_converter.h"
#include "video/frame_pacer.h"
#include "video/h264_encoder.h"
#include "video/pipeline_rules.h"
#include "video/synthetic_source.h"

namespace sorvan::video {
namespace {

using media::EncodedVideoFrame;

struct Controls {
  media::SharedFlag stop;
  media::SharedFlag keyframe;
  media::SharedBitrate bitrate;
  std::shared_ptr<media::SharedVideoStats> stats;
};

// A caller may leave out stop, keyframe or stats and gets private ones, so the loop uses them
// without a null check. The bitrate stays null when absent, and the loop tests for that.
Controls controls_of(const media::VideoPipelineArgs& args) {
  Controls c{args.producer_stop, args.keyframe_request, args.target_bitrate, args.stats};
  if (!c.stop) c.stop = std::make_shared<std::atomic<bool>>(false);
  if (!c.keyframe) c.keyframe = std::make_shared<std::atomic<bool>>(false);
  if (!c.stats) c.stats = std::make_shared<media::SharedVideoStats>();
  return c;
}

double seconds_since(base::TimeSource& clock, int64_t start, int64_t frequency) {
  // The floor of 1 ms keeps the rates computed from this from dividing by zero right after the
  // start.
  return std::max(static_cast<double>(clock.counter() - start) / frequency, 0.001);
}

double average_ms(TotalNanoseconds total_ns, uint64_t frames) {
  // 50,000,000 ns over 10 frames give 5 ms; with no frames the divisor is 1 and the result 0.
  return static_cast<double>(total_ns) / 1e6 / static_cast<double>(std::max<uint64_t>(frames, 1));
}

// A receiver that names a level below the stream's and does not allow asymmetry may refuse
// the stream; it is sent all the same (scaling it down is the user's choice), with one line.
void warn_about_level(const std::string& fmtp, const EncoderSettings& s) {
  const auto cap = h264_receiver_level_cap(fmtp);
  const uint8_t needed = h264_level_for(s.width, s.height, s.fps, s.bitrate, s.profile);
  if (!cap || *cap >= needed) return;
  fmt::print(
      stderr,
      "[sorvan-native] the receiver accepts H.264 up to level {} only; sending {} x {} at {} "
      "fps needs level {}\n",
      h264_level_name(*cap), s.width, s.height, s.fps, h264_level_name(needed));
  std::fflush(stderr);
}

}  // namespace

base::PlatformResult<void> run_video_pipeline(media::VideoPipelineArgs args) {
  // Capture and conversion run here too; the encoder's threads get their own name as it opens.
  const base::ThreadSetup thread_setup("encode");
  const Controls ctl = controls_of(args);
  base::SystemTime system_time;
  base::TimeSource& clock = args.clock ? *args.clock : system_time;
  const media::VideoSettings limits = media::limit_video_settings(
      {args.width, args.height, args.fps, args.bitrate, args.keyframe_interval});

  auto choice = open_capture_for_target(args.target, [&] { return ctl.stop->load(); });
  if (!choice) return std::unexpected(choice.error());
  CaptureBackend* capture = choice->capture.get();
  const uint32_t source_width = capture ? capture->source_width() : limits.width;
  const uint32_t source_height = capture ? capture->source_height() : limits.height;

  std::optional<SyntheticSource> synthetic;
  if (!capture) {
    auto s = create_synthetic_source(limits.width, limits.height);
    if (!s) return std::unexpected(s.error());
    synthetic = std::move(*s);
  }
  auto converter = open_frame_converter(choice->device, std::max<uint32_t>(source_width, 1),
                                        std::max<uint32_t>(source_height, 1), limits.width,
                                        limits.height, limits.fps);
  if (!converter) return std::unexpected(converter.error());
  const H264Profile profile =
      args.h264_fmtp ? h264_profile_for_fmtp(*args.h264_fmtp) : H264Profile::high;
  auto encoder = open_h264_encoder(
      choice->device, choice->device.vendor_id,
      {limits.width, limits.height, limits.fps, limits.bitrate, limits.keyframe_interval, profile});
  if (!encoder) return std::unexpected(encoder.error());
  if (args.h264_fmtp) warn_about_level(*args.h264_fmtp, encoder->settings);
  {
    std::lock_guard lock(ctl.stats->mutex);
    ctl.stats->stats.capture_backend = choice->backend;
    ctl.stats->stats.encoder_name = encoder->name;
    ctl.stats->stats.adapter_name = choice->device.adapter_name;
    ctl.stats->stats.width = limits.width;
    ctl.stats->stats.height = limits.height;
  }

  std::optional<BgraImage> current;
  // May come back empty, and then the loop sends the black picture until capture delivers.
  if (capture) current = wait_first_frame(*capture, [&] { return ctl.stop->load(); });
  BlackFrame black = make_black_frame(source_width, source_height);
  const int64_t duration = frame_duration_100ns(limits.fps);

  FramePacer pacer = start_frame_pacer(limits.fps, clock.counter_frequency(), clock.counter());
  StatsWindow window(clock.now());
  base::Instant last_stats = clock.now();
  AccessUnitPackager packager;
  uint64_t frames_encoded = 0;
  uint64_t total_bytes = 0;
  TotalNanoseconds encode_ns = 0;
  uint32_t current_bitrate = limits.bitrate;
  // The first turn of the loop takes this request, as a decoder cannot start without a keyframe.
  ctl.keyframe->store(true);

  while (!ctl.stop->load()) {
    const uint64_t index = wait_for_next_slot(pacer, clock);
    // Stop may have been set during the wait; leaving here avoids one more capture and encode.
    if (ctl.stop->load()) break;

    if (ctl.bitrate) {
      if (const auto change = bitrate_change(current_bitrate, ctl.bitrate->load())) {
        set_encoder_bitrate(*encoder, change->encoder_bitrate);
        current_bitrate = change->current_bitrate;
      }
    }
    if (capture) {
      auto frame = capture->acquire(0);
      // Nothing new and an acquire error are treated alike: `current` keeps the last picture and
      // it is encoded again.
      if (frame && *frame) current = **frame;
    }
    BgraImage picture;
    if (synthetic) {
      render_synthetic_frame(*synthetic, index);
      picture = canvas_image(*synthetic);
    } else {
      picture = current ? *current : black.image;
    }
    // exchange reads and clears in one step, so a request set by another thread at this moment is
    // either taken now or stays for the next frame.
    if (ctl.keyframe->exchange(false)) force_keyframe(*encoder);

    // Taken before conversion, so avg_encode_ms covers converting and encoding together.
    const base::Instant capture_time = clock.now();
    auto nv12 = (*converter)->convert(picture);
    if (!nv12) return std::unexpected(nv12.error());
    // The timestamp comes from the slot index, not from a count of frames: with a duration of
    // 200,000, index 5 is stamped 1,000,000, a tenth of a second in 100 ns units.
    auto packets = encode_frame(*encoder, *nv12, static_cast<int64_t>(index) * duration, duration);
    if (!packets) return std::unexpected(packets.error());
    const base::Instant encoded_time = clock.now();
    encode_ns +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(encoded_time - capture_time).count();

    for (const EncodedPacket& packet : *packets) {
      PackagedAccessUnit unit = package_access_unit(packager, packet);
      // Read before the data is moved into the sender; a unit the sender then refuses is counted
      // too.
      total_bytes += unit.data.size();
      const bool keyframe = unit.is_keyframe;
      const SendOutcome outcome =
          send_outcome(args.frame_sender.try_send(EncodedVideoFrame{
                           std::move(unit.data), capture_time, keyframe, encoded_time}),
                       keyframe);
      if (outcome.request_keyframe) ctl.keyframe->store(true);
      if (outcome.stop) {
        // The break leaves just the packet loop, so the flag is what ends the outer one, and
        // whoever shares it sees the end too.
        ctl.stop->store(true);
        break;
      }
    }
    ++frames_encoded;

    const base::Instant now = clock.now();
    if (now - last_stats >= std::chrono::milliseconds(250)) {
      last_stats = now;
      const StatsWindow::Rate rate = window.add(now, total_bytes);
      // Worked out before the lock to keep it short. fps is an average since the pacer started,
      // whereas the bitrate comes from the window.
      const double elapsed = seconds_since(clock, pacer.start, pacer.frequency);
      std::lock_guard lock(ctl.stats->mutex);
      ctl.stats->stats.fps = static_cast<double>(frames_encoded) / elapsed;
      ctl.stats->stats.avg_encode_ms = average_ms(encode_ns, frames_encoded);
      ctl.stats->stats.bitrate_mbps = static_cast<double>(rate.bytes) * 8 / rate.seconds / 1e6;
    }
  }

  (void)drain_encoder(*encoder);  // what is left is not sent: the session is stopping
  const double elapsed = seconds_since(clock, pacer.start, pacer.frequency);
  {
    std::lock_guard lock(ctl.stats->mutex);
    ctl.stats->stats.fps = static_cast<double>(frames_encoded) / elapsed;
    ctl.stats->stats.avg_encode_ms = average_ms(encode_ns, frames_encoded);
    // Replaces the windowed rate with the mean of the whole run: 1,250,000 bytes in 10 s are 1
    // Mbit/s.
    ctl.stats->stats.bitrate_mbps = static_cast<double>(total_bytes) * 8 / elapsed / 1e6;
  }
  // Release in dependency order: the encoder reads the converter's surfaces.
  current.reset();
  packager = {};
  // Assigning an error destroys the value held, which closes the encoder here while the converter
  // still exists.
  encoder = std::unexpected(base::PlatformError{});
  converter = std::unexpected(base::PlatformError{});
  synthetic.reset();
  choice->capture.reset();
  return {};
}

}  // namespace sorvan::video
