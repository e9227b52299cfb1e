#include "audio/audio_test_loop.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "audio/tick_schedule.h"
#include "media/producer_contracts.h"

namespace sorvan::audio {
namespace {

constexpr size_t kTestBufferCapacity = 7680;

class CountingSink final : public CaptureSink {
 public:
  CountingSink(std::vector<int16_t>& buffer, AudioTestFigures& figures)
      : buffer_(buffer), figures_(figures) {}

  void samples(std::span<const int16_t> interleaved) override {
    for (const int16_t s : interleaved) {
      const uint32_t magnitude = static_cast<uint32_t>(std::abs(int32_t{s}));
      figures_.peak_abs_i16 = std::max(figures_.peak_abs_i16, magnitude);
      if (s != 0) ++figures_.non_zero_samples;
    }
    buffer_.insert(buffer_.end(), interleaved.begin(), interleaved.end());
    figures_.captured_audio_frames += interleaved.size() / kCaptureChannels;
  }

  void silence(size_t frames) override {
    buffer_.resize(buffer_.size() + frames * kCaptureChannels, 0);
    figures_.captured_audio_frames += frames;
  }

 private:
  std::vector<int16_t>& buffer_;
  AudioTestFigures& figures_;
};

}  // namespace

uint64_t audio_test_tick_count(uint32_t ms) {
  return std::max<uint32_t>(ms, 200) / 20;
}

base::PlatformResult<AudioTestFigures> run_audio_test_loop(LoopbackCapture& capture,
                                                           base::TimeSource& clock, uint32_t ms) {
  AudioTestFigures figures;
  std::vector<int16_t> buffer;
  buffer.reserve(kTestBufferCapacity);
  CountingSink sink(buffer, figures);
  const base::Instant start = clock.now();
  const uint64_t ticks = audio_test_tick_count(ms);
  for (uint64_t k = 1; k <= ticks; ++k) {
    const base::Instant mark = start + k * kTickPeriod;
    if (clock.now() < mark) clock.sleep_until(mark);
    if (auto drained = capture.drain(sink); !drained) return std::unexpected(drained.error());
    if (buffer.size() < media::kAudioPacketSamples) {
      figures.silence_keepalive_frames +=
          (media::kAudioPacketSamples - buffer.size()) / kCaptureChannels;
      buffer.clear();
    } else {
      buffer.erase(buffer.begin(), buffer.begin() + media::kAudioPacketSamples);
    }
    ++figures.packets_emitted_20ms;
  }
  figures.duration_seconds = std::chrono::duration<double>(clock.now() - start).count();
  return figures;
}

}  // namespace sorvan::audio
