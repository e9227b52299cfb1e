// Prints the single-core cost of one BGRA → NV12 conversion for the sizes that matter.

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "video/nv12_converter.h"
#include "video/synthetic_source.h"

namespace {

struct Case {
  uint32_t source_width, source_height, output_width, output_height;
};

void run(const Case& c, int frames) {
  auto source = sorvan::video::create_synthetic_source(c.source_width, c.source_height);
  auto converter = sorvan::video::create_nv12_converter(c.source_width, c.source_height,
                                                        c.output_width, c.output_height, 60);
  if (!source || !converter) {
    fmt::print("set-up failed\n");
    return;
  }
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    sorvan::video::render_synthetic_frame(*source, static_cast<uint64_t>(i));
    const auto t0 = std::chrono::steady_clock::now();
    auto out = sorvan::video::convert_to_nv12(*converter, sorvan::video::canvas_image(*source));
    const auto t1 = std::chrono::steady_clock::now();
    if (!out) return;
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  fmt::print("{}x{} -> {}x{}: mean {:.3f} ms/frame, median {:.3f}, p90 {:.3f} ({} frames)\n",
             c.source_width, c.source_height, c.output_width, c.output_height, sum / ms.size(),
             ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int only = argc > 1 ? std::atoi(argv[1]) : -1;
  const Case cases[] = {
      {1920, 1080, 1920, 1080},
      {2560, 1440, 1920, 1080},
      {1280, 720, 1920, 1080},
      {3840, 2160, 1920, 1080},
  };
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    if (only < 0 || only == i) run(cases[i], 300);
  }
}
