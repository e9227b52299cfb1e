// Encodes the synthetic motion with the encoder the Windows layer chooses and writes the
// access units as one Annex B file, for a decoder outside Wine to check. Prints one JSON line
// with what it did and the CPU time the encoder took.
// Usage: encode_h264_file_win32 OUT.h264 WIDTH HEIGHT FRAMES FPS BITRATE cb|main|high|ch

#include <windows.h>

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace {

using sorvan::video::H264Profile;

// Kernel plus user time of the whole process in units of 100 ns, so time spent on the encoder's
// worker threads is included. Gives 0 when the times cannot be read.
uint64_t process_cpu_100ns() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto value = [](const FILETIME& t) {
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 is
    // undefined.
    return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  return value(kernel) + value(user);
}

// Text that matches none of the three names, a misspelling included, selects the high profile.
H264Profile profile_of(std::string_view s) {
  if (s == "cb") return H264Profile::constrained_baseline;
  if (s == "main") return H264Profile::main;
  if (s == "ch") return H264Profile::constrained_high;
  return H264Profile::high;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sorvan::video;
  // Seven arguments and the program name. Wrong usage exits with 2, later failures with 1.
  if (argc != 8) {
    std::fputs("usage: encode_h264_file_win32 OUT W H FRAMES FPS BITRATE cb|main|high|ch\n",
               stderr);
    return 2;
  }
  // strtoul gives 0 for text that is not a number, so a mistyped value arrives as zero and is not
  // reported here.
  const uint32_t w = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t h = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint64_t frames = std::strtoull(argv[4], nullptr, 10);
  const uint32_t fps = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const uint32_t bitrate = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  auto source = create_synthetic_source(w, h);
  // Input and output sizes are the same, so the converter changes the pixel format without
  // scaling.
  auto converter = create_nv12_converter(w, h, w, h, fps);
  auto encoder = open_h264_encoder(GpuDevice{}, 0, {w, h, fps, bitrate, 1, profile_of(argv[7])});
  if (!source || !converter || !encoder) {
    // error() may be read only when the encoder did not open, hence the choice of text here.
    std::fprintf(stderr, "set-up failed: %s\n",
                 encoder ? "source or converter" : encoder.error().diagnostic().c_str());
    return 1;
  }
  // Opened only after the set-up has worked, so a failed set-up leaves an existing file alone.
  // Binary mode matters on Windows, where text mode would put a 0x0D before every 0x0A byte of the
  // stream.
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  // Length of a frame in 100 ns units, from the rate the encoder reports and not the argument: 60
  // fps gives 166,666.
  const int64_t duration = 10'000'000 / encoder->settings.fps;
  uint64_t packets = 0, bytes = 0, encode_cpu = 0;
  std::chrono::steady_clock::duration encode_wall{};
  // Appends packets back to back and keeps the totals for the report; both the frame loop and the
  // final drain go through it.
  auto write = [&](const std::vector<EncodedPacket>& list) {
    for (const EncodedPacket& p : list) {
      std::fwrite(p.data(), 1, p.size(), out);
      ++packets;
      bytes += p.size();
    }
  };
  for (uint64_t i = 0; i < frames; ++i) {
    render_synthetic_frame(*source, i);
    auto nv12 = convert_to_nv12(*converter, canvas_image(*source));
    if (!nv12) return 1;
    // Both clocks start after drawing and conversion, so only encode_frame is measured. The drain
    // after the loop is in neither total.
    const uint64_t cpu0 = process_cpu_100ns();
    const auto wall0 = std::chrono::steady_clock::now();
    auto list = encode_frame(*encoder, *nv12, static_cast<int64_t>(i) * duration, duration);
    encode_wall += std::chrono::steady_clock::now() - wall0;
    encode_cpu += process_cpu_100ns() - cpu0;
    if (!list) {
      std::fprintf(stderr, "encode failed: %s\n", list.error().diagnostic().c_str());
      return 1;
    }
    write(*list);
  }
  // Fetches packets the encoder may still hold; they are written last, which keeps the stream in
  // order.
  auto drained = drain_encoder(*encoder);
  if (!drained) return 1;
  write(*drained);
  std::fclose(out);
  // Avoids a division by zero when no frames were asked for.
  const double n = frames > 0 ? static_cast<double>(frames) : 1.0;
  // Doubled braces print as single ones. Dividing by 1e4 turns 100 ns units into milliseconds:
  // 1,200,000 units over 60 frames are 120 ms, or 2 ms per frame.
  fmt::print(
      "{{\"encoder\":\"{}\",\"frames\":{},\"packets\":{},\"bytes\":{},"
      "\"encode_cpu_ms_per_frame\":{:.3f},\"encode_wall_ms_per_frame\":{:.3f}}}\n",
      encoder->name, frames, packets, bytes, static_cast<double>(encode_cpu) / 1e4 / n,
      std::chrono::duration<double, std::milli>(encode_wall).count() / n);
  return 0;
}
