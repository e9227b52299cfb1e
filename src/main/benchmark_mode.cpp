// --benchmark-encode: capture (or synthetic motion) → NV12 → H.264 in a paced loop of its own,
// timing conversion and encoding and counting what the encoder produced.

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/clock.h"
#include "base/json.h"
#include "main/modes.h"
#include "media/video_limits.h"
#include "sources/capture_sources.h"
#include "video/capture_choice.h"
#include "video/frame_converter.h"
#include "video/frame_pacer.h"
#include "video/h264_encoder.h"
#include "video/nal_stats.h"
#include "video/pipeline_rules.h"
#include "video/synthetic_source.h"

namespace sorvan::app {
namespace {

using video::TotalNanoseconds;

// Filled in stages by run_encoder_benchmark: the packet and live-frame counters grow during the
// run, the rest is set once the encoder is drained.
struct BenchmarkReport {
  std::string adapter_name;
  std::string encoder_name;
  bool encoder_is_async = false;
  std::string capture_backend;
  std::string capture_mode;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t target_fps = 0;
  uint32_t target_bitrate_bps = 0;
  // Kept at 0.001 or more, because the frame rate and the bitrate are divided by it.
  double duration_seconds = 0.001;
  uint64_t frames_submitted = 0;
  uint64_t packets_emitted = 0;
  double achieved_fps = 0;
  double avg_gpu_convert_ms = 0;
  double avg_gpu_encode_ms = 0;
  double avg_total_frame_ms = 0;
  uint64_t total_bytes = 0;
  uint64_t actual_bitrate_bps = 0;
  video::NalStats nal_stats;
  // Counts pictures taken from whichever capture backend is in use, including the one awaited
  // before the loop; stays 0 for a synthetic run.
  uint64_t wgc_live_frames_acquired = 0;
};

// The keys are written out by hand, so a new report field reaches the output only when it is added
// here too.
base::Json to_json(const BenchmarkReport& r) {
  base::Json j = base::Json::object();
  j["adapter_name"] = r.adapter_name;
  j["encoder_name"] = r.encoder_name;
  j["encoder_is_async"] = r.encoder_is_async;
  j["capture_backend"] = r.capture_backend;
  j["capture_mode"] = r.capture_mode;
  j["width"] = r.width;
  j["height"] = r.height;
  j["target_fps"] = r.target_fps;
  j["target_bitrate_bps"] = r.target_bitrate_bps;
  j["duration_seconds"] = r.duration_seconds;
  j["frames_submitted"] = r.frames_submitted;
  j["packets_emitted"] = r.packets_emitted;
  j["achieved_fps"] = r.achieved_fps;
  j["avg_gpu_convert_ms"] = r.avg_gpu_convert_ms;
  j["avg_gpu_encode_ms"] = r.avg_gpu_encode_ms;
  j["avg_total_frame_ms"] = r.avg_total_frame_ms;
  j["total_bytes"] = r.total_bytes;
  j["actual_bitrate_bps"] = r.actual_bitrate_bps;
  j["nal_stats"] = video::to_json(r.nal_stats);
  j["wgc_live_frames_acquired"] = r.wgc_live_frames_acquired;
  return j;
}

// Average rate over the run, fraction cut off: 1,000,000 bytes in 2 seconds give 4,000,000.
uint64_t bits_per_second(uint64_t bytes, double seconds) {
  const double bps = static_cast<double>(bytes) * 8.0 / seconds;
  // Written as a negation so that NaN, for which every comparison is false, also gives 0.
  if (!(bps > 0)) return 0;
  // As a double this limit rounds up to 2^64, so whatever passes the test fits uint64_t;
  // converting a larger value would be undefined behaviour.
  if (bps >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(bps);
}

ModeFailure failure(const base::PlatformError& e) {
  return ModeFailure{"benchmark-encode failed", e.diagnostic()};
}

int64_t nanoseconds_between(base::Instant a, base::Instant b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

}  // namespace

// Opens the capture, converter and encoder, sends a fixed number of paced frames through them,
// drains the encoder and prints the report. The first error ends the run without a report, except
// that a failed acquire inside the loop just leaves the previous picture in use.
ModeResult run_encoder_benchmark(const ArgumentList& args) {
  uint32_t seconds = option_u32(args, "--seconds", 5);
  const uint32_t width_arg = option_u32(args, "--width", 1920);
  const uint32_t height_arg = option_u32(args, "--height", 1080);
  const uint32_t fps_arg = option_u32(args, "--fps", 60);
  const uint32_t bitrate_arg = option_u32(args, "--bitrate", 8'000'000);
  const std::optional<uint64_t> monitor_index = option_monitor_index(args);
  const std::optional<int64_t> window = option_window_handle(args);

  std::optional<int64_t> monitor;
  // An index that matches no listed monitor leaves this empty, so without a window the run falls
  // through to the synthetic target instead of failing.
  if (monitor_index) {
    for (const sources::MonitorEntry& m : sources::list_monitors()) {
      if (m.index == *monitor_index) {
        monitor = m.handle;
        break;
      }
    }
  }

  // Zero seconds would give no frames, and the averages below divide by the frame count.
  if (seconds == 0) seconds = 1;
  const media::VideoSettings limits =
      media::limit_video_settings({width_arg, height_arg, fps_arg, bitrate_arg, 1});
  // The run is measured in frames, not by the clock: 60 fps for 5 seconds is 300 frames, however
  // long they take. The multiplication is done in 64 bits so that large option values do not wrap.
  const uint64_t frame_count = uint64_t{limits.fps} * seconds;
  const int64_t duration = video::frame_duration_100ns(limits.fps);

  // A window wins over a monitor when both are given.
  const media::CaptureTarget target = window    ? media::CaptureTarget::window(*window)
                                      : monitor ? media::CaptureTarget::monitor(*monitor)
                                                : media::CaptureTarget::synthetic();
  auto choice = video::open_capture_for_target(target);
  if (!choice) return std::unexpected(failure(choice.error()));
  // Null when the choice carries no capture; the source then takes the output size and only the
  // synthetic pattern is encoded.
  video::CaptureBackend* capture = choice->capture.get();
  // A captured size of zero is raised to 1, so that the synthetic source and the converter never
  // get an empty picture size.
  const uint32_t source_width =
      capture ? std::max<uint32_t>(capture->source_width(), 1) : limits.width;
  const uint32_t source_height =
      capture ? std::max<uint32_t>(capture->source_height(), 1) : limits.height;

  // Until a captured frame arrives, the scrolled pattern is what gets encoded.
  auto synthetic = video::create_synthetic_source(source_width, source_height);
  if (!synthetic) return std::unexpected(failure(synthetic.error()));
  // Takes pictures of the source size and gives out the limited output size. The synthetic canvas
  // was made in the source size too, so both kinds of picture fit this one converter.
  auto converter = video::open_frame_converter(choice->device, source_width, source_height,
                                               limits.width, limits.height, limits.fps);
  if (!converter) return std::unexpected(failure(converter.error()));
  auto encoder =
      video::open_h264_encoder(choice->device, choice->device.vendor_id,
                               {limits.width, limits.height, limits.fps, limits.bitrate, 1});
  if (!encoder) return std::unexpected(failure(encoder.error()));

  BenchmarkReport report;
  std::optional<video::BgraImage> current;
  if (capture) {
    // The callback always returns false, so nothing here asks for the wait to be given up. If no
    // picture comes, current stays empty and the loop starts on the pattern.
    current = video::wait_first_frame(*capture, [] { return false; });
    if (current) report.wgc_live_frames_acquired = 1;
  }

  // Used for the packets of each frame and again for the drained ones, so that both count towards
  // the totals.
  auto account = [&report](const std::vector<video::EncodedPacket>& packets) {
    for (const video::EncodedPacket& p : packets) {
      video::count_nal_units(p, report.nal_stats);
      report.total_bytes += p.size();
      ++report.packets_emitted;
    }
  };

  base::SystemTime clock;
  const int64_t frequency = std::max<int64_t>(clock.counter_frequency(), 1);
  // Kept as a fraction so that rounding does not pile up: a 10,000,000 Hz counter at 60 fps gives
  // 166,666.67 ticks per frame.
  const double ticks_per_frame = static_cast<double>(frequency) / limits.fps;
  const int64_t start = clock.counter();
  TotalNanoseconds convert_ns = 0;
  TotalNanoseconds encode_ns = 0;
  for (uint64_t i = 0; i < frame_count; ++i) {
    // Each slot is worked out from the common start and the frame number, not from the previous
    // frame, so one late frame does not shift the schedule of the rest.
    video::wait_for_slot(clock, start, i, ticks_per_frame, frequency);
    if (capture) {
      // An error or an empty result keeps the last picture, which is then encoded again; a still
      // screen therefore yields as many submitted frames as a moving one.
      auto frame = capture->acquire(0);
      if (frame && *frame) {
        current = **frame;
        ++report.wgc_live_frames_acquired;
      }
    }
    video::BgraImage picture;
    if (current) {
      picture = *current;
    } else {
      // The frame number drives the pattern, so it depends on the position in the run and not on
      // the time of day.
      video::render_synthetic_frame(*synthetic, i);
      picture = video::canvas_image(*synthetic);
    }
    // The clock starts after the picture is chosen, so pacing, capture and pattern drawing stay
    // out of both averages.
    const base::Instant t0 = base::monotonic_now();
    auto nv12 = (*converter)->convert(picture);
    if (!nv12) return std::unexpected(failure(nv12.error()));
    const base::Instant t1 = base::monotonic_now();
    // Timestamps come from the frame number, not the clock: frame 3 is stamped 3 * duration even
    // if it was submitted late.
    auto packets =
        video::encode_frame(*encoder, *nv12, static_cast<int64_t>(i) * duration, duration);
    if (!packets) return std::unexpected(failure(packets.error()));
    const base::Instant t2 = base::monotonic_now();
    convert_ns += nanoseconds_between(t0, t1);
    encode_ns += nanoseconds_between(t1, t2);
    account(*packets);
  }
  // Read before draining, so the time spent flushing the encoder does not lower the achieved frame
  // rate, while the drained bytes still count in the bitrate.
  const int64_t end = clock.counter();
  // The encoder may still hold frames after the last submission; without this step their packets
  // would be missing from the counts.
  auto drained = video::drain_encoder(*encoder);
  if (!drained) return std::unexpected(failure(drained.error()));
  account(*drained);

  report.adapter_name = choice->device.adapter_name;
  report.encoder_name = encoder->name;
  report.encoder_is_async = encoder->is_async;
  report.capture_backend = choice->backend;
  report.capture_mode = choice->mode;
  report.width = limits.width;
  report.height = limits.height;
  report.target_fps = limits.fps;
  report.target_bitrate_bps = limits.bitrate;
  // The floor guards the divisions that follow against a zero or negative span.
  report.duration_seconds = std::max(static_cast<double>(end - start) / frequency, 0.001);
  report.frames_submitted = frame_count;
  report.achieved_fps = static_cast<double>(frame_count) / report.duration_seconds;
  // Nanoseconds to milliseconds, then per frame: 600,000,000 ns over 300 frames is 2 ms.
  report.avg_gpu_convert_ms =
      static_cast<double>(convert_ns) / 1e6 / static_cast<double>(frame_count);
  report.avg_gpu_encode_ms =
      static_cast<double>(encode_ns) / 1e6 / static_cast<double>(frame_count);
  // The sum of the two measured steps, not the frame interval, which also holds the pacing wait.
  report.avg_total_frame_ms = report.avg_gpu_convert_ms + report.avg_gpu_encode_ms;
  report.actual_bitrate_bps = bits_per_second(report.total_bytes, report.duration_seconds);

  // The encoder reads the converter's surfaces, so it goes first.
  encoder = std::unexpected(base::PlatformError{});
  converter = std::unexpected(base::PlatformError{});
  current.reset();
  choice->capture.reset();

  fmt::print("{}\n", base::to_pretty_json(to_json(report)));
  return {};
}

}  // namespace sorvan::app
