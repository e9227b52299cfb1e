// Helper of compare_ffmpeg_encode.py. Two jobs on the synthetic 1080p60 motion:
//   synthetic_stream frames N            raw BGRA frames on standard output (FFmpeg's input)
//   synthetic_stream encode N OUT.h264   our conversion and encoder, unpaced, into a file
// Sizes and rates are those of --benchmark-encode's defaults.

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kFps = 60;
constexpr uint32_t kBitrate = 8'000'000;

// Writes the frames back to back with no header, so the reader has to be told the size, pixel
// format and rate.
int write_frames(uint64_t frames) {
  auto source = sorvan::video::create_synthetic_source(kWidth, kHeight);
  if (!source) return 1;
  for (uint64_t i = 0; i < frames; ++i) {
    sorvan::video::render_synthetic_frame(*source, i);
    if (std::fwrite(source->canvas.data(), 1, source->canvas.size(), stdout) !=
        source->canvas.size())
      return 0;  // the reader stopped early
  }
  return 0;
}

// Takes each frame through rendering, conversion, encoding and writing before the next one starts,
// without waiting for its display time. The file is the bare sequence of packets, with no
// container around it.
int encode(uint64_t frames, const char* path) {
  auto source = sorvan::video::create_synthetic_source(kWidth, kHeight);
  auto converter = sorvan::video::create_nv12_converter(kWidth, kHeight, kWidth, kHeight, kFps);
  auto encoder = sorvan::video::open_h264_encoder({}, 0, {kWidth, kHeight, kFps, kBitrate, 1});
  std::FILE* out = std::fopen(path, "wb");
  if (!source || !converter || !encoder || out == nullptr) return 1;
  // In ticks of which ten million make a second: 166,666 per frame, with the remainder dropped.
  const int64_t duration = 10'000'000 / kFps;
  auto write = [out](const std::vector<sorvan::video::EncodedPacket>& packets) {
    for (const auto& p : packets) std::fwrite(p.data(), 1, p.size(), out);
  };
  for (uint64_t i = 0; i < frames; ++i) {
    sorvan::video::render_synthetic_frame(*source, i);
    auto nv12 = sorvan::video::convert_to_nv12(*converter, sorvan::video::canvas_image(*source));
    if (!nv12) return 1;
    auto packets =
        sorvan::video::encode_frame(*encoder, *nv12, static_cast<int64_t>(i) * duration, duration);
    if (!packets) return 1;
    write(*packets);
  }
  // Fetches the packets the encoder still holds; without this the file could lack its last frames.
  // It has to happen before the file is closed.
  auto drained = sorvan::video::drain_encoder(*encoder);
  if (drained) write(*drained);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With fewer than two arguments the job stays empty and ends in the usage text, as does encode
  // without a path. A count that is not a number reads as 0 frames.
  const std::string_view job = argc > 2 ? argv[1] : "";
  const uint64_t frames = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (job == "frames") return write_frames(frames);
  if (job == "encode" && argc > 3) return encode(frames, argv[3]);
  fmt::print(stderr, "usage: synthetic_stream frames N | encode N OUT.h264\n");
  return 2;
}
