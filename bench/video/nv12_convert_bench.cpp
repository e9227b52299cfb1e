// Prints the single-core cost of one BGRA → NV12 conversion for the sizes that matter.

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <vector>

#include "video/h264_encoder.h"
#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace {

// One conversion to measure; source and output sizes differ when it also has to scale.
struct Case {
  uint32_t source_width, source_height, output_width, output_height;
};

// Streams through more memory than the last-level cache holds, as the encoder does between two
// conversions, so the next conversion reads its source from memory.
void evict_caches() {
  // Allocated once, on the first call, and kept. One byte is written in each 64-byte step, enough
  // to pull every cache line of that size through the cache.
  static std::vector<uint8_t> big(size_t{96} << 20);
  for (size_t i = 0; i < big.size(); i += 64) big[i] = static_cast<uint8_t>(big[i] + 1);
}

// What happens around each timed conversion, which decides how much of its data is still cached.
enum class Between { nothing, eviction, encoder };

// Times only the conversion; drawing, eviction and encoding fall outside the two clock readings. A
// failed set-up or conversion ends the case without a result line.
void run(const Case& c, int frames, Between between) {
  auto source = sorvan::video::create_synthetic_source(c.source_width, c.source_height);
  auto converter = sorvan::video::create_nv12_converter(c.source_width, c.source_height,
                                                        c.output_width, c.output_height, 60);
  if (!source || !converter) {
    fmt::print("set-up failed\n");
    return;
  }
  std::optional<sorvan::video::H264Encoder> encoder;
  if (between == Between::encoder) {
    auto e = sorvan::video::open_h264_encoder({}, 0,
                                              {c.output_width, c.output_height, 60, 8'000'000, 1});
    if (!e) return;
    encoder = std::move(*e);
  }
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    sorvan::video::render_synthetic_frame(*source, static_cast<uint64_t>(i));
    // Must follow the drawing, which would otherwise bring the source back into the cache.
    if (between == Between::eviction) evict_caches();
    const auto t0 = std::chrono::steady_clock::now();
    auto out = sorvan::video::convert_to_nv12(*converter, sorvan::video::canvas_image(*source));
    const auto t1 = std::chrono::steady_clock::now();
    if (!out) return;
    // Runs after t1 is taken, so encoding time is not part of the sample.
    if (encoder) (void)sorvan::video::encode_frame(*encoder, *out, i, 1);
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // Sorting lets the order statistics be read by index: with 300 samples the median is element 150
  // and p90 is element 270.
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  fmt::print(
      "{}x{} -> {}x{} ({}): mean {:.3f} ms/frame, median {:.3f}, min {:.3f}, p90 {:.3f} ({} "
      "frames)\n",
      c.source_width, c.source_height, c.output_width, c.output_height,
      between == Between::nothing    ? "cached source"
      : between == Between::eviction ? "cold source"
                                     : "libx264 between",
      sum / ms.size(), ms[ms.size() / 2], ms.front(), ms[ms.size() * 9 / 10], ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  // An optional argument picks one case by index, 0 to 3. Without it the value is -1 and all cases
  // run; an index past the end runs none.
  const int only = argc > 1 ? std::atoi(argv[1]) : -1;
  const Case cases[] = {
      {1920, 1080, 1920, 1080},
      {2560, 1440, 1920, 1080},
      {1280, 720, 1920, 1080},
      {3840, 2160, 1920, 1080},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    if (only < 0 || only == i) {
      for (Between b : {Between::nothing, Between::eviction, Between::encoder})
        run(cases[i], 300, b);
    }
  }
}
