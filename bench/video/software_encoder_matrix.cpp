// Software encoder settings side by side on deterministic 1080p60 screen sequences: CPU per
// frame (every thread of the process, the sequence rendering and the quality decoder taken
// out), encode call time, achieved rate against the target, and PSNR/SSIM of the decoded
// stream against its source. Frames are fed as fast as the encoder takes them; the rate
// control counts frames, not wall time, so the stream is the one a paced run would give.
//
// libx264 goes through the program's own encoder path; OpenH264 (built in when its library is
// there) is driven directly.
//
// usage: software_encoder_matrix [--seconds 2] [--rates 2,4,8] [--scenes all|<name>,...]
//                                [--settings all|<label>,...] [--list]

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <fmt/core.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "picture_quality.h"
#include "screen_sequences.h"
#include "video/h264_encoder.h"
#ifdef SORVAN_BENCH_OPENH264
#include "openh264_encoder.h"
#endif

namespace {

using sorvan::bench::Nv12Frame;
using sorvan::bench::PlaneView;
using sorvan::bench::ScreenScene;
using sorvan::bench::ScreenSequence;
using sorvan::video::SoftwareTuning;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFps = 60;
constexpr uint32_t kKeyframeSeconds = 4;  // what sessions use

// One row of the comparison. The label is what --settings matches, in full, and what starts the
// row in the table.
struct Setting {
  std::string label;
  SoftwareTuning tuning;  // libx264 through the program's own encoder path
#ifdef SORVAN_BENCH_OPENH264
  // When this is set, open_encoder ignores the tuning.
  std::optional<sorvan::bench::OpenH264Setting> openh264;  // instead of libx264
#endif
};

// The order here is the order of the rows, whatever order --settings names them in. The session
// variants are copies that change one field each, so a difference from the first row comes from
// that field.
std::vector<Setting> all_settings() {
  std::vector<Setting> out;
  // The session's own choice first, as software_tuning gives it on four cores.
  const SoftwareTuning session = sorvan::video::software_tuning(kWidth, kHeight, kFps, 4);
  out.push_back({"session", session});
  SoftwareTuning uncompensated = session;
  uncompensated.compensate_rate = false;
  out.push_back({"session/uncompensated", uncompensated});
  SoftwareTuning with_aq = session;
  with_aq.adaptive_quantisation = true;
  out.push_back({"session/aq", with_aq});
  // What sessions used before: veryfast, four slices, adaptive quantisation, the rate as asked.
  out.push_back({"previous", SoftwareTuning{"veryfast", "zerolatency", 4, true, true, false}});
  // The last three values stand for slice threads, no adaptive quantisation and a compensated
  // rate; they stay the same here so that only preset and thread count vary.
  for (const char* preset : {"ultrafast", "superfast", "veryfast", "faster"}) {
    for (uint32_t threads : {1u, 2u, 4u}) {
      out.push_back({fmt::format("{}/slices{}", preset, threads),
                     SoftwareTuning{preset, "zerolatency", threads, true, false, true}});
    }
  }
  // Two frame threads instead of slices: whole pictures are worked on in parallel, which can hold
  // packets back and then shows in the delay column.
  for (const char* preset : {"superfast", "veryfast"}) {
    out.push_back({fmt::format("{}/frames2", preset),
                   SoftwareTuning{preset, "zerolatency", 2, false, false, true}});
  }
  out.push_back({"veryfast/stillimage/slices4",
                 SoftwareTuning{"veryfast", "zerolatency,stillimage", 4, true, false, true}});
  out.push_back({"superfast/stillimage/slices2",
                 SoftwareTuning{"superfast", "zerolatency,stillimage", 2, true, false, true}});
#ifdef SORVAN_BENCH_OPENH264
  // Low complexity in all six combinations; the medium one is tried only once, below.
  for (const bool screen : {true, false}) {
    for (const int threads : {1, 2, 4}) {
      out.push_back({fmt::format("openh264/{}/slices{}", screen ? "screen" : "camera", threads),
                     {},
                     sorvan::bench::OpenH264Setting{screen, 0, threads}});
    }
  }
  out.push_back({"openh264/screen/medium/slices2", {}, sorvan::bench::OpenH264Setting{true, 1, 2}});
#endif
  return out;
}

// User and system time summed over all threads of the process, so the encoder's workers are
// included.
double process_cpu_ms() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 +
         (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

// Counts the calling thread alone. run() uses it to measure its own rendering and decoding, which
// it then takes off the process total.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The libavcodec free functions want the address of a pointer so they can null it; here that is
// the deleter's own copy.
struct DecoderFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Decodes the stream as it comes and compares each picture with its source.
class QualityMeter {
 public:
  // One meter serves one run: call source() for a frame before packet() with its data, and
  // finish() once at the end, before the figures are read.
  QualityMeter() {
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_.reset(avcodec_alloc_context3(h264));
    // Has to be set before the decoder is opened. With a single thread the decoding happens on the
    // caller's thread, where thread_cpu_ms can see it and run() can subtract it.
    ctx_->thread_count = 1;
    avcodec_open2(ctx_.get(), h264, nullptr);
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
  }
  // Keeps a copy, because the caller's buffer is rendered into again a few frames later while the
  // decoder may still owe this picture.
  void source(const Nv12Frame& f) { sources_.push_back(f); }
  void packet(const std::vector<uint8_t>& bytes) {
    // The packet only borrows the bytes, and the const_cast is there because the field is not
    // const. The caller keeps the vector alive during the call.
    packet_->data = const_cast<uint8_t*>(bytes.data());
    packet_->size = static_cast<int>(bytes.size());
    avcodec_send_packet(ctx_.get(), packet_.get());
    receive();
  }
  void finish() {
    // A null packet tells the decoder that the stream is over and makes it release the pictures it
    // still holds.
    avcodec_send_packet(ctx_.get(), nullptr);
    receive();
  }
  // Pools the error of the whole run before taking the logarithm, so this is not the mean of the
  // frames' PSNR values. With nothing decoded the error is 0 and the result is the 100 dB cap,
  // while ssim() gives 0.
  double psnr() const {
    return sorvan::bench::psnr_of_mse(static_cast<double>(error_) / std::max<double>(samples_, 1));
  }
  double ssim() const { return frames_ ? ssim_sum_ / frames_ : 0.0; }
  uint64_t frames() const { return frames_; }

 private:
  void receive() {
    // One packet may release no picture or several, hence the loop. Pictures and sources are
    // paired by order alone, the next picture with the oldest queued source; no timestamp is
    // compared.
    while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
      if (sources_.empty()) break;
      const Nv12Frame& src = sources_.front();
      const AVFrame* d = frame_.get();
      // The decoder pads its rows, so its own line size is the stride, while source rows are
      // packed. Width and height come from the source for both.
      const PlaneView dy{d->data[0], static_cast<size_t>(d->linesize[0]), src.width, src.height};
      const PlaneView sy{src.y.data(), src.width, src.width, src.height};
      error_ += sorvan::bench::squared_error(sy, dy);
      // Chroma: the source's interleaved plane split into Cb and Cr.
      const uint32_t cw = src.width / 2, ch = src.height / 2;
      // The decoder's chroma comes as two separate planes. The buffers are members so that later
      // frames reuse the memory.
      cb_.resize(size_t{cw} * ch);
      cr_.resize(size_t{cw} * ch);
      for (size_t i = 0; i < cb_.size(); ++i) {
        cb_[i] = src.uv[2 * i];
        cr_[i] = src.uv[2 * i + 1];
      }
      error_ += sorvan::bench::squared_error(
          {cb_.data(), cw, cw, ch}, {d->data[1], static_cast<size_t>(d->linesize[1]), cw, ch});
      error_ += sorvan::bench::squared_error(
          {cr_.data(), cw, cw, ch}, {d->data[2], static_cast<size_t>(d->linesize[2]), cw, ch});
      // Chroma adds half as many samples as luma: 1920 × 1080 × 3 / 2 = 3,110,400 a frame, the
      // divisor that fits the three sums above.
      samples_ += uint64_t{src.width} * src.height * 3 / 2;
      ssim_sum_ += sorvan::bench::ssim(sy, dy);
      ++frames_;
      // Must come last, since src refers to the element being removed.
      sources_.pop_front();
      av_frame_unref(frame_.get());
    }
  }

  std::unique_ptr<AVCodecContext, DecoderFree> ctx_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::deque<Nv12Frame> sources_;
  std::vector<uint8_t> cb_, cr_;
  // A frame adds at most about 2 × 10^11, so 64 bits last for tens of millions of frames.
  uint64_t error_ = 0;
  uint64_t samples_ = 0;
  double ssim_sum_ = 0;
  uint64_t frames_ = 0;
};

struct Result {
  double cpu_ms_per_frame = 0;
  double call_ms_mean = 0;
  double call_ms_p95 = 0;
  double kbps = 0;
  double rate_error_percent = 0;
  double psnr = 0;
  double ssim = 0;
  uint32_t delay_frames = 0;  // frames fed before the first packet came out
  std::string x264_threads;   // what the stream says it was encoded with
};

// x264 writes its settings as text into the start of the stream, and this picks out the two about
// threads, for example "threads=4 sliced_threads=1 ". A packet without that text gives an empty
// string.
std::string x264_thread_options(const std::vector<uint8_t>& packet) {
  const std::string_view bytes(reinterpret_cast<const char*>(packet.data()), packet.size());
  const auto at = bytes.find("options: ");
  if (at == std::string_view::npos) return {};
  std::string out;
  // The leading space matters: without it "threads=" would also match inside "lookahead_threads="
  // and "sliced_threads=".
  for (const char* key : {" threads=", " sliced_threads="}) {
    const auto k = bytes.find(key, at);
    if (k == std::string_view::npos) continue;
    const auto end = bytes.find(' ', k + 1);
    out += std::string(bytes.substr(k + 1, end - k - 1)) + " ";
  }
  return out;
}

using Packets = std::vector<std::vector<uint8_t>>;

// One encoder under test: frame in, access units out, then the rest at the end.
struct BenchEncoder {
  std::function<std::expected<Packets, std::string>(const Nv12Frame&, uint32_t index)> encode;
  std::function<Packets()> drain;
};

// Hides both libraries behind the same two calls. A failed opening is reported on standard error
// and returned as nullopt, so the caller can go on with the next setting.
std::optional<BenchEncoder> open_encoder(const Setting& setting, uint32_t bitrate,
                                         const sorvan::video::EncoderCandidate& x264) {
#ifdef SORVAN_BENCH_OPENH264
  if (setting.openh264) {
    // The keyframe interval is counted in frames here, 4 × 60 = 240, whereas the libx264 path
    // below is given kKeyframeSeconds itself.
    auto e = sorvan::bench::OpenH264Encoder::open(*setting.openh264, kWidth, kHeight, kFps, bitrate,
                                                  kKeyframeSeconds * kFps);
    if (!e) {
      fmt::print(stderr, "{}: {}\n", setting.label, e.error());
      return std::nullopt;
    }
    // std::function needs a callable that can be copied and this encoder can only be moved, so the
    // lambda shares ownership. The encoder lives as long as the BenchEncoder does.
    auto shared = std::make_shared<sorvan::bench::OpenH264Encoder>(std::move(*e));
    return BenchEncoder{[shared](const Nv12Frame& f, uint32_t i) { return shared->encode(f, i); },
                        [] { return Packets{}; }};
  }
#endif
  auto e = sorvan::video::open_software_encoder(
      x264, {kWidth, kHeight, kFps, bitrate, kKeyframeSeconds}, setting.tuning);
  if (!e) {
    fmt::print(stderr, "{}: {}\n", setting.label, e.error().diagnostic());
    return std::nullopt;
  }
  auto shared = std::make_shared<sorvan::video::H264Encoder>(std::move(*e));
  // Ten million ticks a second, so a frame lasts 166,666 of them. The fraction is dropped, but
  // timestamps are multiples of the same value, so frames follow each other without gaps.
  const int64_t duration = 10'000'000 / kFps;
  return BenchEncoder{
      [shared, duration](const Nv12Frame& f, uint32_t i) -> std::expected<Packets, std::string> {
        // Points into the frame without copying. Both strides equal the width, because a chroma
        // row holds width / 2 pairs of two bytes.
        const sorvan::video::Nv12Image image{f.y.data(), f.uv.data(), f.width,
                                             f.height,   f.width,     f.width};
        auto packets = sorvan::video::encode_frame(*shared, image, int64_t{i} * duration, duration);
        if (!packets) return std::unexpected(packets.error().diagnostic());
        return std::move(*packets);
      },
      [shared] {
        auto rest = sorvan::video::drain_encoder(*shared);
        // A failed drain counts as no packets, and the run still yields a result.
        return rest ? std::move(*rest) : Packets{};
      }};
}

// Encodes the sequence once with a fresh encoder and meter, so no state carries over between
// settings. An encoder that fails to open or fails on a frame gives nullopt, and the table has no
// row for it.
std::optional<Result> run(const Setting& setting, const ScreenSequence& sequence, uint32_t frames,
                          uint32_t bitrate, const sorvan::video::EncoderCandidate& x264) {
  auto encoder = open_encoder(setting, bitrate, x264);
  if (!encoder) return std::nullopt;
  QualityMeter quality;
  // Frames rotate through four buffers: the one holding frame i is not written again until frame i
  // + 4 is rendered.
  std::vector<Nv12Frame> ring(4);
  std::vector<double> call_ms;
  uint64_t bytes = 0;
  Result r;
  bool first = true;
  double outside_ms = 0;  // main-thread CPU spent on rendering and measuring
  // Read after the encoder and decoder are open, so their setup is not charged to the frames.
  const double cpu_start = process_cpu_ms();
  // Books a batch of packets and feeds them to the decoder, adding the time this takes to
  // outside_ms. The first packet sets the delay: out after one frame fed means 0, after three
  // means 2.
  auto account = [&](const std::vector<std::vector<uint8_t>>& packets, uint32_t fed) {
    const double t0 = thread_cpu_ms();
    for (const auto& p : packets) {
      if (first) {
        r.delay_frames = fed - 1;
        r.x264_threads = x264_thread_options(p);
        first = false;
      }
      bytes += p.size();
      quality.packet(p);
    }
    outside_ms += thread_cpu_ms() - t0;
  };
  for (uint32_t i = 0; i < frames; ++i) {
    Nv12Frame& f = ring[i % ring.size()];
    const double t0 = thread_cpu_ms();
    sequence.render(i, f);
    quality.source(f);
    outside_ms += thread_cpu_ms() - t0;
    // Wall time around the encode call alone; rendering before it and decoding after it are left
    // out.
    const auto w0 = std::chrono::steady_clock::now();
    auto packets = encoder->encode(f, i);
    call_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    if (!packets) {
      fmt::print(stderr, "{}: {}\n", setting.label, packets.error());
      return std::nullopt;
    }
    account(*packets, i + 1);
  }
  // The drain runs before account() starts its clock, so its CPU time counts as the encoder's. It
  // does not appear in the call times.
  account(encoder->drain(), frames);
  // Taken before finish(), whose decoding is not in outside_ms and would otherwise be charged to
  // the encoder.
  const double cpu_ms = process_cpu_ms() - cpu_start - outside_ms;
  quality.finish();
  std::sort(call_ms.begin(), call_ms.end());
  double sum = 0;
  for (double v : call_ms) sum += v;
  r.cpu_ms_per_frame = cpu_ms / frames;
  r.call_ms_mean = sum / call_ms.size();
  // The vector is sorted by now: with 120 calls this is index 114, the 115th shortest.
  r.call_ms_p95 = call_ms[std::min(call_ms.size() - 1, call_ms.size() * 95 / 100)];
  // Uses the length of the sequence, not the time the run took: 1,000,000 bytes over 120 frames
  // are 8,000,000 bits in 2 s, so 4000 kbit/s.
  r.kbps = static_cast<double>(bytes) * 8 / (static_cast<double>(frames) / kFps) / 1e3;
  // Positive when the stream is larger than asked: 4200 kbit/s against a 4 Mbit/s target gives +5.
  r.rate_error_percent = (r.kbps * 1e3 - bitrate) * 100.0 / bitrate;
  r.psnr = quality.psnr();
  r.ssim = quality.ssim();
  return r;
}

// An empty string gives an empty list, and a trailing comma adds no empty item.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) out.push_back(item);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  std::vector<uint32_t> rates = {2'000'000, 4'000'000, 8'000'000};
  std::string scenes_arg = "all";
  std::string settings_arg = "all";
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--seconds") {
      seconds = std::stod(v), ++i;
    } else if (a == "--rates") {
      rates.clear();
      // Given in Mbit/s and stored in bit/s, fractions included: 2.5 becomes 2,500,000.
      for (const auto& r : split(v)) rates.push_back(static_cast<uint32_t>(std::stod(r) * 1e6));
      ++i;
    } else if (a == "--scenes") {
      scenes_arg = v, ++i;
    } else if (a == "--settings") {
      settings_arg = v, ++i;
    } else if (a == "--list") {
      list = true;
    } else {
      fmt::print(stderr, "unknown argument {}\n", a);
      return 2;
    }
  }
  std::vector<Setting> settings;
  for (const Setting& s : all_settings()) {
    const auto wanted = split(settings_arg);
    if (settings_arg == "all" || std::find(wanted.begin(), wanted.end(), s.label) != wanted.end())
      settings.push_back(s);
  }
  // Prints every setting, even when --settings narrows the choice, and returns before libx264 is
  // looked for, so it works without it.
  if (list) {
    for (const Setting& s : all_settings()) {
#ifdef SORVAN_BENCH_OPENH264
      if (s.openh264) {
        fmt::print("{:30} OpenH264 {} complexity={} threads={} slices={}\n", s.label,
                   s.openh264->screen_content ? "screen-content" : "camera", s.openh264->complexity,
                   s.openh264->threads, s.openh264->threads);
        continue;
      }
#endif
      fmt::print("{:30} libx264 preset={} tune={} threads={} {}{}{}\n", s.label, s.tuning.preset,
                 s.tuning.tune, s.tuning.threads, s.tuning.slice_threads ? "slice" : "frame",
                 s.tuning.adaptive_quantisation ? " aq" : "",
                 s.tuning.compensate_rate ? " rate-compensated" : "");
    }
    return 0;
  }
  const auto software = sorvan::video::software_encoder_candidates();
  const auto x264 = std::find_if(software.begin(), software.end(),
                                 [](const auto& c) { return c.codec == "libx264"; });
  // Checked whatever settings are chosen, so a run of OpenH264 alone needs libx264 too.
  if (x264 == software.end()) {
    fmt::print(stderr, "libavcodec has no libx264\n");
    return 1;
  }
  // At least two frames, however short the time: 0.01 s would round down to none.
  const uint32_t frames = std::max<uint32_t>(static_cast<uint32_t>(seconds * kFps), 2);
  fmt::print("{} frames of 1920x1080 at {} fps per run; CPU of all threads per frame\n", frames,
             kFps);
  for (const ScreenScene scene :
       {ScreenScene::scrolling_text, ScreenScene::video_window, ScreenScene::pointer_on_desktop}) {
    const auto wanted = split(scenes_arg);
    if (scenes_arg != "all" &&
        std::find(wanted.begin(), wanted.end(), std::string(sorvan::bench::scene_name(scene))) ==
            wanted.end())
      continue;
    // Built once per scene and shared by all rates and settings, so they encode the same pictures
    // and the drawing of the page stays out of the measurements.
    const ScreenSequence sequence(scene, kWidth, kHeight, frames);
    for (const uint32_t rate : rates) {
      fmt::print("\n{} at {} Mbit/s\n", sorvan::bench::scene_name(scene), rate / 1e6);
      fmt::print("{:30} {:>8} {:>8} {:>8} {:>8} {:>7} {:>7} {:>7} {:>5}  {}\n", "setting", "cpu_ms",
                 "call_ms", "call_p95", "kbit/s", "rate_%", "psnr", "ssim", "delay", "stream says");
      for (const Setting& s : settings) {
        const auto r = run(s, sequence, frames, rate, *x264);
        if (!r) continue;
        fmt::print("{:30} {:8.2f} {:8.2f} {:8.2f} {:8.0f} {:+7.1f} {:7.2f} {:7.4f} {:5}  {}\n",
                   s.label, r->cpu_ms_per_frame, r->call_ms_mean, r->call_ms_p95, r->kbps,
                   r->rate_error_percent, r->psnr, r->ssim, r->delay_frames, r->x264_threads);
        // Shows each row as soon as its run ends, even when the output goes to a pipe or file.
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
