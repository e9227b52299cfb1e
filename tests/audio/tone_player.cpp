// Plays a sine tone through the sound server named by PULSE_SERVER, for the loopback tests.
// Usage: tone_player <hz> <seconds> [<start delay ms>] [<amplitude 0..32767>]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tone_player <hz> <seconds> [<delay ms>] [<amplitude>]\n");
    return 2;
  }
  // atof gives 0 for text that is no number; zero seconds then means no frames are written.
  const double hz = std::atof(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int delay_ms = argc > 3 ? std::atoi(argv[3]) : 0;
  const double amplitude = argc > 4 ? std::atof(argv[4]) : 16000.0;
  // Sleeping before the connection delays the appearance of the stream itself, not just its sound.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

  constexpr int kRate = 48000;
  // A frame is 2 channels of 2 bytes, so the target length below, kRate / 5 * 4, is 38400 bytes or
  // 9600 frames.
  const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 2};
  // 200 ms of target buffer: enough not to fall behind on a loaded machine.
  pa_buffer_attr attr{static_cast<uint32_t>(-1), kRate / 5 * 4, static_cast<uint32_t>(-1),
                      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "tone_player", PA_STREAM_PLAYBACK, nullptr, "tone", &format,
                               nullptr, &attr, &error);
  if (!s) {
    std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
    return 1;
  }
  const long total = static_cast<long>(seconds * kRate);
  // 480 stereo frames, which is 10 ms.
  std::vector<int16_t> block(2 * 480);
  long frame = 0;
  while (frame < total) {
    // frame runs on across blocks, so the sine has no phase jump between them. Blocks are always
    // filled, which rounds the length up: a total of 1200 frames plays 1440.
    for (size_t i = 0; i < block.size() / 2; ++i, ++frame) {
      const auto v =
          static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * frame / kRate));
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    if (pa_simple_write(s, block.data(), block.size() * sizeof(int16_t), &error) < 0) {
      std::fprintf(stderr, "tone_player: %s\n", pa_strerror(error));
      pa_simple_free(s);
      return 1;
    }
  }
  // Waits until the buffered sound has played; freeing the stream at once would cut off its end.
  pa_simple_drain(s, &error);
  pa_simple_free(s);
  return 0;
}
